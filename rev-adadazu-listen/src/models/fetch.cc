/*
 * Performs HTTP GETs with libcurl, either into a string or into a partial file that can be
 * continued later. A download keeps three things in step: the bytes in the partial file, the
 * running SHA-256 and the byte count. They are brought level before the first request, write_part
 * advances them together, and they are reset together when the server starts from byte zero. Each
 * attempt has a new curl handle and a new Sink, while the file, hash and count live on in
 * download_file. The destination name appears only through the rename at the end, after the size
 * and hash checks.
 */
#include "models/fetch.h"

#include <curl/curl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "models/sha256.h"

namespace rev::models {

namespace {

using Easy = std::unique_ptr<CURL, void (*)(CURL*)>;

// A variable set to the empty string counts as unset.
const char* env_value(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// A handle with what every request shares: redirects followed (the hub
// sends large files elsewhere), the system's CA settings, the connect timeout.
Easy new_handle(const std::string& url, const FetchConfig& config) {
  // The global set-up has to be finished before a handle is made; call_once also makes threads
  // that arrive together wait for it.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  Easy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return easy;
  CURL* h = easy.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  // Without this libcurl may use signals for its timeouts, which does not go well with several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, "rev-adadazu-listen");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, config.request_timeout_s);
  // CURL_CA_BUNDLE wins when both files are named; the directory further down is set independently
  // of them.
  if (const char* bundle = env_value("CURL_CA_BUNDLE")) {
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
  } else if (const char* file = env_value("SSL_CERT_FILE")) {
    curl_easy_setopt(h, CURLOPT_CAINFO, file);
  }
  if (const char* dir = env_value("SSL_CERT_DIR")) curl_easy_setopt(h, CURLOPT_CAPATH, dir);
  return easy;
}

FetchError http_error(long status, const std::string& url) {
  FetchError error;
  error.status = status;
  error.kind = status == 404                   ? FetchError::Kind::kNotFound
               : status == 401 || status == 403 ? FetchError::Kind::kRefused
                                                : FetchError::Kind::kHttp;
  error.detail = "HTTP " + std::to_string(status) + " for " + url;
  return error;
}

// The caller must start `message` as an empty string, because curl may leave the buffer untouched;
// the general text for the code is used then.
FetchError network_error(CURLcode code, const char* message) {
  return {FetchError::Kind::kNetwork, *message != '\0' ? message : curl_easy_strerror(code), 0};
}

// The data is not NUL-terminated, so the length is passed on. Returning any other number than the
// bytes received would make curl abort the transfer.
size_t append_text(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// The state of one download attempt, for the write callback.
struct Sink {
  CURL* handle = nullptr;
  FILE* file = nullptr;
  Sha256* hash = nullptr;
  // Bytes of the whole file so far, with those of earlier attempts, not just of this one.
  uint64_t have = 0;
  uint64_t size = 0;
  bool restarted = false;  // a 200 to a range request: the whole file comes again
  bool checked = false;    // the status of this answer has been looked at
  bool body = false;       // this answer's body is the file's
  // Zero means no failure. Curl reports every abort by the callback alike, so this and too_long
  // carry the real cause out.
  int write_errno = 0;
  bool too_long = false;
  const ProgressFn* progress = nullptr;
};

// Curl calls this for each piece of the body; returning 0 for a piece that holds data aborts the
// transfer.
size_t write_part(char* data, size_t size, size_t count, void* opaque) {
  Sink& sink = *static_cast<Sink*>(opaque);
  const size_t n = size * count;
  // The headers have arrived by the first piece of body, so the status can be read here, before
  // anything touches the file.
  if (!sink.checked) {
    sink.checked = true;
    long status = 0;
    curl_easy_getinfo(sink.handle, CURLINFO_RESPONSE_CODE, &status);
    sink.body = status == 200 || status == 206;
    // With 600 of 1000 bytes present, a 206 brings the last 400, while a 200 brings all 1000 and
    // the old 600 must go. Buffered bytes are flushed before the cut, or they would be written
    // after it, ahead of the new body.
    if (status == 200 && sink.have > 0) {
      // The server ignored the range: start the file again.
      if (std::fflush(sink.file) != 0 || ::ftruncate(::fileno(sink.file), 0) != 0) {
        sink.write_errno = errno;
        return 0;
      }
      std::rewind(sink.file);
      *sink.hash = Sha256();
      sink.have = 0;
      // The new count may end up equal to the old one, so the retry loop needs this flag to see
      // that bytes did arrive.
      sink.restarted = true;
    }
  }
  if (!sink.body) return n;  // an error page: the status says it
  // Tested before writing, so the file never grows past the stated size: with 900 of 1000 bytes
  // present, a piece of 200 is refused whole.
  if (sink.have + n > sink.size) {
    sink.too_long = true;
    return 0;
  }
  // EIO stands in when no errno is set, since a zero would read as success.
  if (std::fwrite(data, 1, n, sink.file) != n) {
    sink.write_errno = errno != 0 ? errno : EIO;
    return 0;
  }
  // Hash and count move only after the full piece was written, so both describe the same bytes.
  sink.hash->update(data, n);
  sink.have += n;
  if (*sink.progress) (*sink.progress)(sink.have, sink.size);
  return n;
}

// A used-up quota (EDQUOT) is reported as a full disk too.
FetchError local_error(int error_number, const std::filesystem::path& path) {
  if (error_number == ENOSPC || error_number == EDQUOT) {
    return {FetchError::Kind::kDiskFull, "disk full: no space left for " + path.string(), 0};
  }
  return {FetchError::Kind::kLocal, "cannot write " + path.string() + ": " + std::strerror(error_number), 0};
}

}  // namespace

std::expected<std::string, FetchError> fetch_text(const std::string& url, const FetchConfig& config) {
  Easy easy = new_handle(url, config);
  if (!easy) return std::unexpected(FetchError{FetchError::Kind::kLocal, "libcurl did not start", 0});
  std::string body;
  char message[CURL_ERROR_SIZE] = "";
  // Limits the request as a whole, body included, which suits small answers only; download_file
  // sets a stall limit instead.
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT, config.request_timeout_s);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, append_text);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, message);
  const CURLcode code = curl_easy_perform(easy.get());
  if (code != CURLE_OK) return std::unexpected(network_error(code, message));
  // Curl returns CURLE_OK for an error page as well, so the status has to be checked separately.
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::unexpected(http_error(status, url));
  return body;
}

// Runs in stages: take stock of the partial file, check the free space, fetch what is missing,
// sync, verify, rename. Network and HTTP errors leave the partial file for a later call to resume;
// a wrong size or hash removes it.
std::expected<std::string, FetchError> download_file(const std::string& url,
                                                     const std::filesystem::path& part,
                                                     const std::filesystem::path& dest, uint64_t size,
                                                     const std::string& sha256, const FetchConfig& config,
                                                     const ProgressFn& progress) {
  std::error_code ec;
  uint64_t have = std::filesystem::is_regular_file(part, ec) ? std::filesystem::file_size(part, ec) : 0;
  // A longer file cannot be the start of the wanted one. One of exactly `size` bytes is kept: the
  // loop below then makes no request and the hash decides.
  if (ec || have > size) {
    std::filesystem::remove(part, ec);
    have = 0;
  }
  Sha256 hash;
  // The hash must cover the bytes already on disk before new ones are added. After a failed read
  // it may have taken in some of them, so it is replaced as well.
  if (have > 0 && !hash_file(part, hash, have)) {
    std::filesystem::remove(part, ec);
    hash = Sha256();
    have = 0;
  }
  // Only the missing bytes count: with 1 GB of 3 GB present, 2 GB must be free. If statvfs fails
  // the test is skipped, and a full disk shows up as a write error.
  struct statvfs fs {};
  if (::statvfs(part.parent_path().c_str(), &fs) == 0 &&
      uint64_t(fs.f_bavail) * fs.f_frsize < size - have) {
    return std::unexpected(FetchError{
        FetchError::Kind::kDiskFull,
        "disk full: " + std::to_string((size - have) / 1000000 + 1) + " MB needed in " +
            part.parent_path().string() + ", " + std::to_string(uint64_t(fs.f_bavail) * fs.f_frsize / 1000000) +
            " MB free",
        0});
  }
  // Append mode creates a missing file and keeps the bytes of an existing one.
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(part.c_str(), "ab"), &std::fclose);
  if (!file) return std::unexpected(local_error(errno, part));
  if (progress) progress(have, size);

  // Returned as it stands only when config.attempts allows no attempt at all.
  FetchError last{FetchError::Kind::kNetwork, "no attempt", 0};
  for (int attempt = 0; attempt < config.attempts && have < size; ++attempt) {
    Easy easy = new_handle(url, config);
    if (!easy) return std::unexpected(FetchError{FetchError::Kind::kLocal, "libcurl did not start", 0});
    Sink sink{.handle = easy.get(), .file = file.get(), .hash = &hash, .have = have, .size = size,
              .progress = &progress};
    char message[CURL_ERROR_SIZE] = "";
    const std::string range = std::to_string(have) + "-";
    if (have > 0) curl_easy_setopt(easy.get(), CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, write_part);
    curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, message);
    // Gives up when the rate stays under 1 byte per second for the stall time; there is no limit
    // on the total time, as a large file may take long.
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy.get(), CURLOPT_LOW_SPEED_TIME, config.stall_timeout_s);
    const CURLcode code = curl_easy_perform(easy.get());
    const uint64_t before = have;
    // Taken over after a failed transfer too, so that the next range starts behind the bytes
    // already written.
    have = sink.have;
    // The sink's own errors come before curl's code, which would only say that the callback
    // failed.
    if (sink.write_errno != 0) return std::unexpected(local_error(sink.write_errno, part));
    if (sink.too_long) {
      file.reset();
      std::filesystem::remove(part, ec);
      return std::unexpected(FetchError{FetchError::Kind::kChecksum,
                                        "the hub sent more than the " + std::to_string(size) +
                                            " bytes it states for " + url + "; the partial download was removed",
                                        0});
    }
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    // A complete answer with another status ends the call at once, without a further attempt.
    if (code == CURLE_OK && status != 200 && status != 206) return std::unexpected(http_error(status, url));
    if (code == CURLE_OK && have == size) break;
    last = code != CURLE_OK ? network_error(code, message)
                            : FetchError{FetchError::Kind::kNetwork, "the transfer ended early", 0};
    last.detail += " (" + std::to_string(have) + " of " + std::to_string(size) + " bytes)";
    // Only an attempt that brought bytes earns another.
    if (have == before && !sink.restarted) break;
  }
  // Synced before the rename, so that the final name does not point at data still only in memory,
  // and also before an incomplete download is left for resuming.
  if (std::fflush(file.get()) != 0 || ::fsync(::fileno(file.get())) != 0) {
    return std::unexpected(local_error(errno, part));
  }
  file.reset();
  // Only the count matters here: a connection that broke after the last byte still goes on to the
  // hash check.
  if (have < size) return std::unexpected(last);

  const std::string digest = hash.hex_digest();
  // Compared as text, so `sha256` must be written the way hex_digest writes it. When it is empty,
  // the size is the only check.
  if (!sha256.empty() && digest != sha256) {
    std::filesystem::remove(part, ec);
    return std::unexpected(FetchError{FetchError::Kind::kChecksum,
                                      "checksum mismatch: the hub states SHA-256 " + sha256 + ", the download has " +
                                          digest + "; the partial download was removed",
                                      0});
  }
  // Replaces an existing `dest`. Both paths must be on one file system, or the rename fails.
  std::filesystem::rename(part, dest, ec);
  if (ec) return std::unexpected(FetchError{FetchError::Kind::kLocal, "cannot rename " + part.string() + ": " + ec.message(), 0});
  return digest;
}

}  // namespace rev::models
