/*
 * Reads the hub's settings from the environment, builds its URLs and turns its JSON file list into
 * HubFile entries. The list is fetched through fetch_text, whose errors are passed on unchanged,
 * while an answer that is not the expected JSON becomes a kHttp error with status 0. The offline
 * flag is only recorded here; list_repo_files does not look at it.
 */
#include "models/hub.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>

namespace rev::models {

namespace {

const char* env_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Whole seconds (a fraction is rounded up); `fallback` when unset or not a number.
long seconds_from_env(const char* name, long fallback) {
  const char* value = env_value(name);
  if (value == nullptr) return fallback;
  char* end = nullptr;
  const double seconds = std::strtod(value, &end);
  // Trailing text such as "10s" is refused; the negated comparison also catches NaN.
  if (end == value || *end != '\0' || !(seconds > 0)) return fallback;
  // 2.5 becomes 3 (3.499 cut off). A tiny 0.0005 would be cut to 0, which curl does not take as a
  // short timeout, so at least 1 is returned.
  return seconds >= double(LONG_MAX) ? LONG_MAX : std::max(1L, long(seconds + 0.999));
}

// Ignores case; anything outside the four words, "0" included, is false.
bool truthy(const char* value) {
  if (value == nullptr) return false;
  std::string text(value);
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text == "1" || text == "true" || text == "yes" || text == "on";
}

}  // namespace

HubConfig hub_config_from_env() {
  HubConfig hub;
  if (const char* endpoint = env_value("HF_ENDPOINT")) hub.endpoint = endpoint;
  while (hub.endpoint.ends_with('/')) hub.endpoint.pop_back();
  hub.offline = truthy(env_value("HF_HUB_OFFLINE"));
  hub.fetch.stall_timeout_s = seconds_from_env("HF_HUB_DOWNLOAD_TIMEOUT", 10);
  hub.fetch.request_timeout_s = seconds_from_env("HF_HUB_ETAG_TIMEOUT", 10);
  return hub;
}

// The parts are joined as they stand, which is why hub_config_from_env strips trailing slashes
// from the endpoint.
std::string file_url(const HubConfig& hub, const std::string& repo, const std::string& file) {
  return hub.endpoint + "/" + repo + "/resolve/main/" + file;
}

std::expected<std::vector<HubFile>, FetchError> list_repo_files(const HubConfig& hub,
                                                                const std::string& repo) {
  auto body = fetch_text(hub.endpoint + "/api/models/" + repo + "/tree/main", hub.fetch);
  if (!body) return std::unexpected(body.error());
  // With exceptions off, malformed JSON gives a discarded value, which is not an array and so
  // fails the next test.
  const nlohmann::json listing = nlohmann::json::parse(*body, nullptr, false);
  if (!listing.is_array()) {
    return std::unexpected(FetchError{FetchError::Kind::kHttp, "the hub's file list of " + repo + " is not a list", 0});
  }
  std::vector<HubFile> files;
  try {
  for (const nlohmann::json& entry : listing) {
    // Directories are passed over. A field of the wrong type makes value() throw, and the whole
    // list is then refused rather than cut short.
    if (!entry.is_object() || entry.value("type", "") != "file" || !entry.contains("path")) continue;
    HubFile file;
    file.path = entry.value("path", "");
    file.size = entry.value("size", uint64_t{0});
    if (const auto lfs = entry.find("lfs"); lfs != entry.end() && lfs->is_object()) {
      // The tree lists the LFS hash as "oid", the model's blob list as "sha256".
      file.sha256 = lfs->value("sha256", lfs->value("oid", ""));
      // Leaves the bare hex that download_file compares with its digest.
      if (file.sha256.starts_with("sha256:")) file.sha256.erase(0, 7);
      // The size in the LFS entry wins; the outer one stays when it is missing.
      file.size = lfs->value("size", file.size);
    }
    files.push_back(std::move(file));
  }
  } catch (const nlohmann::json::exception&) {
    return std::unexpected(FetchError{FetchError::Kind::kHttp, "the hub's file list of " + repo + " is not readable", 0});
  }
  return files;
}

}  // namespace rev::models
