// What a --model value stands for, and the names that must never become a
// path outside the cache.
#include <gtest/gtest.h>

#include <cstdlib>

#include "models/hub.h"
#include "models/names.h"

namespace rev::models {
namespace {

using Kind = ModelSource::Kind;

// Each row gives a --model text and a --quantize value with the source the parser must derive. A
// published name gets "ggml-" in front and ".bin" behind; an hf: name has its slash turned into
// "--" and the quantisation added, so SomeOne/whisper_ko.v2 with q5_0 is cached as
// SomeOne--whisper_ko.v2-q5_0.bin. For a path, repo and cache_file stay empty.
TEST(ModelNames, NamesAndPaths) {
  struct Case {
    const char* text;
    const char* quantize;
    Kind kind;
    const char* repo;
    const char* cache_file;
  };
  // small.en-tdrz comes from another repository than the other published names, and tiny.bin is a
  // path because only the exact published name counts.
  const Case cases[] = {
      {"tiny", "", Kind::kGgml, "ggerganov/whisper.cpp", "ggml-tiny.bin"},
      {"base.en", "", Kind::kGgml, "ggerganov/whisper.cpp", "ggml-base.en.bin"},
      {"large-v3-turbo-q5_0", "", Kind::kGgml, "ggerganov/whisper.cpp", "ggml-large-v3-turbo-q5_0.bin"},
      {"small.en-tdrz", "", Kind::kGgml, "akashmjn/tinydiarize-whisper.cpp", "ggml-small.en-tdrz.bin"},
      {"hf:openai/whisper-small", "", Kind::kCheckpoint, "openai/whisper-small", "openai--whisper-small.bin"},
      {"hf:SomeOne/whisper_ko.v2", "q5_0", Kind::kCheckpoint, "SomeOne/whisper_ko.v2",
       "SomeOne--whisper_ko.v2-q5_0.bin"},
      // Anything else is the user's own file, used where it is.
      {"/etc/passwd", "", Kind::kPath, "", ""},
      {"models/ggml-tiny.bin", "", Kind::kPath, "", ""},
      {"tiny.bin", "", Kind::kPath, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto source = parse_model_source(c.text, c.quantize);
    ASSERT_TRUE(source) << source.error();
    EXPECT_EQ(source->kind, c.kind);
    EXPECT_EQ(source->repo, c.repo);
    EXPECT_EQ(source->cache_file, c.cache_file);
    EXPECT_EQ(source->quantize, c.quantize);
  }
}

// Runs through the parser's own list, so a name added there is covered without a new row here.
TEST(ModelNames, EveryPublishedNameIsAPlainFileName) {
  for (std::string_view name : ggml_model_names()) {
    auto source = parse_model_source(name, "");
    ASSERT_TRUE(source) << name;
    EXPECT_EQ(source->kind, Kind::kGgml);
    EXPECT_EQ(source->cache_file.find('/'), std::string::npos) << name;
  }
}

TEST(ModelNames, RefusesWhatCouldLeaveTheCache) {
  struct Case {
    const char* text;
    const char* quantize;
    // Only the beginning of the error is compared, so a row may leave out the rest of the message.
    const char* error_starts;
  };
  const Case cases[] = {
      {"hf:../x", "", "not a hub repository: hf:../x"},
      {"hf:openai/..", "", "not a hub repository"},
      {"hf:openai/../../etc", "", "not a hub repository"},
      {"hf:/etc/passwd", "", "not a hub repository"},
      {"hf:openai", "", "not a hub repository"},
      {"hf:a/b/c", "", "not a hub repository"},
      {"hf:.hidden/x", "", "not a hub repository"},
      {"hf:a/b c", "", "not a hub repository"},
      {"https://huggingface.co/openai/whisper-tiny", "", "--model takes a name or a file, not a URL"},
      {"hf:https://x/y", "", "--model takes a name or a file, not a URL"},
      {"tiny", "q5_0", "--quantize is for hf: models"},
      {"hf:openai/whisper-tiny", "q3_k", "unknown --quantize type q3_k"},
  };
  for (const Case& c : cases) {
    auto source = parse_model_source(c.text, c.quantize);
    ASSERT_FALSE(source) << c.text;
    EXPECT_TRUE(source.error().starts_with(c.error_starts)) << source.error();
  }
}

// Rows hold the four variables and the settings they must give: the endpoint loses its trailing
// slash, 2.5 seconds becomes 3, and the unreadable "zero" falls back to 10.
TEST(HubEnvironment, EndpointOfflineAndTimeouts) {
  struct Case {
    const char* endpoint;
    const char* offline;
    const char* download_timeout;
    const char* etag_timeout;
    std::string want_endpoint;
    bool want_offline;
    long want_stall;
    long want_request;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, nullptr, "https://huggingface.co", false, 10, 10},
      {"http://127.0.0.1:8080/", "1", "300", "1500000000", "http://127.0.0.1:8080", true, 300, 1500000000},
      {"https://mirror.example", "true", "2.5", "zero", "https://mirror.example", true, 3, 10},
      {"", "0", "", "", "https://huggingface.co", false, 10, 10},
  };
  for (const Case& c : cases) {
    const std::pair<const char*, const char*> vars[] = {{"HF_ENDPOINT", c.endpoint},
                                                        {"HF_HUB_OFFLINE", c.offline},
                                                        {"HF_HUB_DOWNLOAD_TIMEOUT", c.download_timeout},
                                                        {"HF_HUB_ETAG_TIMEOUT", c.etag_timeout}};
    for (const auto& [name, value] : vars) {
      // A null pointer unsets the variable while "" sets it to empty; the first and last rows
      // expect the same defaults from both. Handling all four variables each time keeps one row's
      // values out of the next.
      if (value) ::setenv(name, value, 1);
      else ::unsetenv(name);
    }
    const HubConfig hub = hub_config_from_env();
    EXPECT_EQ(hub.endpoint, c.want_endpoint);
    EXPECT_EQ(hub.offline, c.want_offline);
    EXPECT_EQ(hub.fetch.stall_timeout_s, c.want_stall);
    EXPECT_EQ(hub.fetch.request_timeout_s, c.want_request);
  }
}

}  // namespace
}  // namespace rev::models
