// The model hub: its set-up from the environment, and the files of a repository.
#ifndef REV_ADADAZU_LISTEN_MODELS_HUB_H_
#define REV_ADADAZU_LISTEN_MODELS_HUB_H_

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "models/fetch.h"

namespace rev::models {

// The model hub as its usual environment sets it up.
struct HubConfig {
  std::string endpoint = "https://huggingface.co";  // HF_ENDPOINT, without a trailing '/'
  bool offline = false;                             // HF_HUB_OFFLINE (1, true, yes, on)
  FetchConfig fetch;                                // the HF_HUB_* timeouts
};

// The configuration from HF_ENDPOINT, HF_HUB_OFFLINE, HF_HUB_DOWNLOAD_TIMEOUT
// (seconds without a byte before a download gives up; default 10) and
// HF_HUB_ETAG_TIMEOUT (seconds for a request about a file; default 10).
HubConfig hub_config_from_env();

// One file of a repository as the hub lists it.
struct HubFile {
  std::string path;    // inside the repository
  uint64_t size = 0;
  std::string sha256;  // the LFS hash, lower-case hex; empty for a file kept in git itself
};

// The files of `repo`'s main branch (GET {endpoint}/api/models/{repo}/tree/main).
std::expected<std::vector<HubFile>, FetchError> list_repo_files(const HubConfig& hub,
                                                                const std::string& repo);

// Where the hub serves `file` of `repo`'s main branch.
std::string file_url(const HubConfig& hub, const std::string& repo, const std::string& file);

}  // namespace rev::models

#endif  // REV_ADADAZU_LISTEN_MODELS_HUB_H_
