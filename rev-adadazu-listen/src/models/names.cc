/*
 * Decides what a model argument means: a hub checkpoint ("hf:OWNER/REPO"), a published ggml model,
 * or else a file. parse_model_source tries them in that order and fills in the repository and the
 * file names that go with the first two. It works on the text alone and touches neither disk nor
 * network.
 */
#include "models/names.h"

#include <algorithm>
#include <array>

namespace rev::models {

namespace {

// As whisper.cpp's models/download-ggml-model.sh lists them.
constexpr std::array<std::string_view, 30> kGgmlNames = {
    "tiny",           "tiny.en",          "tiny-q5_1",           "tiny.en-q5_1",
    "tiny-q8_0",      "base",             "base.en",             "base-q5_1",
    "base.en-q5_1",   "base-q8_0",        "small",               "small.en",
    "small.en-tdrz",  "small-q5_1",       "small.en-q5_1",       "small-q8_0",
    "medium",         "medium.en",        "medium-q5_0",         "medium.en-q5_0",
    "medium-q8_0",    "large-v1",         "large-v2",            "large-v2-q5_0",
    "large-v2-q8_0",  "large-v3",         "large-v3-q5_0",       "large-v3-turbo",
    "large-v3-turbo-q5_0", "large-v3-turbo-q8_0"};

// ggml's quantisation types that whisper.cpp's quantize tool offers.
constexpr std::array<std::string_view, 5> kQuantizeTypes = {"q4_0", "q4_1", "q5_0", "q5_1", "q8_0"};

// The parts end up in a cache file name, so a slash, a leading '.' or '-' and ".." are refused.
// This also rejects "hf:a/b/c", whose second part would be "b/c".
bool plain_part(std::string_view part) {
  if (part.empty() || part.size() > 96 || part.front() == '.' || part.front() == '-') return false;
  return std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
  }) && part.find("..") == std::string_view::npos;
}

}  // namespace

// Views an array with static storage, so the span stays valid for the whole run.
std::span<const std::string_view> ggml_model_names() { return kGgmlNames; }

std::span<const std::string_view> quantize_types() { return kQuantizeTypes; }

std::expected<ModelSource, std::string> parse_model_source(std::string_view text,
                                                           std::string_view quantize) {
  // Checked first, so an unknown type is reported whatever kind of model was given.
  if (!quantize.empty() &&
      std::find(kQuantizeTypes.begin(), kQuantizeTypes.end(), quantize) == kQuantizeTypes.end()) {
    return std::unexpected("unknown --quantize type " + std::string(quantize) +
                           " (q4_0, q4_1, q5_0, q5_1 or q8_0)");
  }
  ModelSource source;
  source.name = text;
  // Comes before the "hf:" test, so a URL behind that prefix gets this message too.
  if (text.find("://") != std::string_view::npos) {
    return std::unexpected("--model takes a name or a file, not a URL: " + std::string(text));
  }
  if (text.starts_with("hf:")) {
    const std::string_view repo = text.substr(3);
    const size_t slash = repo.find('/');
    if (slash == std::string_view::npos || !plain_part(repo.substr(0, slash)) ||
        !plain_part(repo.substr(slash + 1))) {
      return std::unexpected("not a hub repository: " + std::string(text) +
                             " (give hf:OWNER/REPO, each part letters, digits, '.', '_' or '-')");
    }
    source.kind = ModelSource::Kind::kCheckpoint;
    source.repo = repo;
    source.quantize = quantize;
    // "hf:owner/model" with q5_0 is cached as "owner--model-q5_0.bin" and without a type as
    // "owner--model.bin", so the variants lie side by side.
    source.cache_file = std::string(repo.substr(0, slash)) + "--" + std::string(repo.substr(slash + 1)) +
                        (quantize.empty() ? "" : "-" + std::string(quantize)) + ".bin";
    return source;
  }
  // The match is exact and case-sensitive; "small-q5_1" leads to "ggml-small-q5_1.bin", both on
  // the hub and in the cache.
  if (std::find(kGgmlNames.begin(), kGgmlNames.end(), text) != kGgmlNames.end()) {
    if (!quantize.empty()) {
      return std::unexpected("--quantize is for hf: models; the published quantised files have names of "
                             "their own (small-q5_1, large-v3-turbo-q5_0, ...)");
    }
    source.kind = ModelSource::Kind::kGgml;
    // Of the listed names only small.en-tdrz comes from the other repository.
    source.repo = text.find("tdrz") != std::string_view::npos ? kTinydiarizeRepo : kGgmlRepo;
    source.hub_file = "ggml-" + std::string(text) + ".bin";
    source.cache_file = source.hub_file;
    return source;
  }
  if (!quantize.empty()) return std::unexpected("--quantize is for hf: models, not a file");
  // Anything else is taken as a file, a misspelt model name included. Only `name` is set and
  // `kind` keeps its default; whether the file exists is not tested here.
  return source;
}

}  // namespace rev::models
