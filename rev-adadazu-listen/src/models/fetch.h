// Transfers from the network: a text fetched into memory, a file downloaded, resumed and checked.
#ifndef REV_ADADAZU_LISTEN_MODELS_FETCH_H_
#define REV_ADADAZU_LISTEN_MODELS_FETCH_H_

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

namespace rev::models {

// Timeouts of the transfers, in seconds.
struct FetchConfig {
  long request_timeout_s = 10;  // a whole request for a small answer (a listing)
  long stall_timeout_s = 10;    // a download with no byte for this long gives up
  int attempts = 3;             // a download broken off is resumed this often in one call
};

// Why a transfer failed.
struct FetchError {
  enum class Kind {
    kNetwork,   // no connection, a timeout, a connection dropped
    kNotFound,  // HTTP 404
    kRefused,   // HTTP 401 or 403
    kHttp,      // another HTTP status
    kDiskFull,  // no space left for the file
    kChecksum,  // the finished file's size or SHA-256 is not the stated one
    kLocal,     // another local failure (a folder or file that cannot be written)
  };
  Kind kind = Kind::kNetwork;
  std::string detail;  // what failed, for the message
  long status = 0;     // the HTTP status, when there was one
};

// GETs `url` and returns the body of a 200 answer. The proxy comes from the
// usual *_proxy variables, the CA certificates from CURL_CA_BUNDLE,
// SSL_CERT_FILE or SSL_CERT_DIR when set.
std::expected<std::string, FetchError> fetch_text(const std::string& url, const FetchConfig& config);

// Bytes done and the total, after each piece of a download.
using ProgressFn = std::function<void(uint64_t done, uint64_t total)>;

// Downloads `url` into `part` (a file ending in ".part") until it holds
// `size` bytes whose SHA-256 is `sha256` (when not empty), then renames it
// to `dest`. Bytes already in `part` are kept and the rest is asked for with
// a range request; a transfer broken off is resumed the same way up to
// config.attempts times. A file of the wrong size or hash is removed. The
// computed SHA-256 is returned.
std::expected<std::string, FetchError> download_file(const std::string& url,
                                                     const std::filesystem::path& part,
                                                     const std::filesystem::path& dest, uint64_t size,
                                                     const std::string& sha256, const FetchConfig& config,
                                                     const ProgressFn& progress);

}  // namespace rev::models

#endif  // REV_ADADAZU_LISTEN_MODELS_FETCH_H_
