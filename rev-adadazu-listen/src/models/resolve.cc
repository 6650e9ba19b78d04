/*
 * Finds or makes the local file for a model source, and words failures for the user. resolve_model
 * passes paths through; for names it creates the cache folder and takes a lock before the cache is
 * examined. Both name routes try the finished file in the cache first. A published file is then
 * downloaded, while a checkpoint is gathered in a subfolder of its own, converted and hashed. A
 * new file is recorded only after its download or conversion has succeeded.
 */
#include "models/resolve.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "models/cache.h"
#include "models/progress.h"
#include "models/sha256.h"

namespace rev::models {

namespace {

namespace fs = std::filesystem;

// Pairs most kinds of failure with a next step the user can take; a local error is passed on as
// its detail text alone.
std::string hub_message(const FetchError& error, const std::string& name) {
  switch (error.kind) {
    case FetchError::Kind::kNetwork:
      return "cannot reach the model hub: " + error.detail + "; use --model PATH or --offline";
    case FetchError::Kind::kNotFound:
      return "no model " + name + " on the hub; --models lists the cached ones";
    case FetchError::Kind::kRefused:
      return "the model hub refuses " + name + " (HTTP " + std::to_string(error.status) +
             "); --models lists the cached ones";
    case FetchError::Kind::kHttp:
      return "the model hub failed for " + name + ": " + error.detail + "; use --model PATH or --offline";
    case FetchError::Kind::kDiskFull:
      return error.detail + "; free some space, or set XDG_CACHE_HOME to a folder on a larger disk";
    case FetchError::Kind::kChecksum:
      return name + ": " + error.detail + "; run again to download it afresh";
    case FetchError::Kind::kLocal:
      return error.detail;
  }
  return error.detail;
}

void say(const ResolveConfig& config, const std::string& line) {
  if (config.report == nullptr) return;
  std::fprintf(config.report, "%s\n", line.c_str());
  std::fflush(config.report);
}

// Holds an exclusive lock on a file of the cache while it lives, so two
// starts do not download into one .part file at once.
class CacheLock {
 public:
  explicit CacheLock(const fs::path& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    // Blocks until another process holding the lock lets go, so a start that had to wait then sees
    // the cache as that process left it.
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  ~CacheLock() {
    // Closing the descriptor gives up the lock; the lock file itself stays in the cache for the
    // next start.
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time, and drop the lock while the original
  // still counts on it.
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;

 private:
  int fd_;
};

// An intact cached copy of `file` in `dir`; a damaged one is removed and
// said so.
bool cached_intact(const ResolveConfig& config, const fs::path& dir, const std::string& file) {
  switch (cached_state(dir, file)) {
    case CacheState::kIntact:
      return true;
    case CacheState::kDamaged:
      say(config, "the cached " + (dir / file).string() +
                      " changed or was cut short since it was checked; fetching it again");
      // Forgotten before the new fetch, so a failed download does not leave the damaged copy to be
      // found again.
      forget_cached(dir, file);
      return false;
    case CacheState::kAbsent:
      return false;
  }
  return false;
}

// Downloads one listed hub file into dir/file, checked, and records it.
std::expected<void, std::string> fetch_into_cache(const ResolveConfig& config, const fs::path& dir,
                                                  const std::string& file, const std::string& name,
                                                  const std::string& label, const std::string& repo, const HubFile& listed,
                                                  bool show_progress) {
  const std::string url = file_url(config.hub, repo, listed.path);
  // With a null stream update and finish do nothing, so a fetch without show_progress prints no
  // bar.
  Progress progress(show_progress ? config.report : nullptr, label, config.terminal);
  const auto started = std::chrono::steady_clock::now();
  auto digest = download_file(url, dir / (file + ".part"), dir / file, listed.size, listed.sha256,
                              config.hub.fetch, [&](uint64_t done, uint64_t total) { progress.update(done, total); });
  // Runs before the result is examined, so that an error or the summary starts on a fresh line
  // below the bar.
  progress.finish();
  if (!digest) return std::unexpected(hub_message(digest.error(), name));
  if (show_progress) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    say(config, fmt::format("{}: {:.1f} MB in {:.1f} s, SHA-256 checked", label, listed.size / 1e6, seconds));
  }
  // The digest stored is the one the download returned. A record that cannot be written fails the
  // whole fetch, although the file itself was downloaded.
  auto recorded = write_record(dir, {.name = name, .file = file, .sha256 = *digest, .source = url});
  if (!recorded) return std::unexpected(recorded.error());
  return {};
}

// The openai checkpoint a published name was made from, as an hf: name
// with its --quantize ("hf:openai/whisper-small --quantize q5_1"); empty
// for the diarizing files, which have none.
std::string checkpoint_of(const std::string& name) {
  if (name.find("tdrz") != std::string::npos) return "";
  // "small.en-q5_1" is cut at "-q" into "small.en" and "q5_1", giving "hf:openai/whisper-small.en
  // --quantize q5_1"; without "-q", npos makes substr take the whole name.
  const size_t quantised = name.find("-q");
  std::string hint = "hf:openai/whisper-" + name.substr(0, quantised);
  if (quantised != std::string::npos) hint += " --quantize " + name.substr(quantised + 1);
  return hint;
}

std::expected<fs::path, std::string> resolve_ggml(const ModelSource& source, const ResolveConfig& config) {
  const fs::path& dir = config.cache_dir;
  if (cached_intact(config, dir, source.cache_file)) return dir / source.cache_file;
  if (config.hub.offline) {
    return std::unexpected("model " + source.name + " is not in the cache (" + dir.string() +
                           ") and --offline keeps the network off; --models lists the cached ones");
  }
  // The listing is needed even though the file name is known, since it supplies the size and
  // SHA-256 that the download is checked against.
  auto files = list_repo_files(config.hub, source.repo);
  if (!files) {
    std::string message = hub_message(files.error(), source.name);
    if (files.error().kind == FetchError::Kind::kRefused && !checkpoint_of(source.name).empty()) {
      message += " (the checkpoint it was made from may be served: --model " + checkpoint_of(source.name) + ")";
    }
    return std::unexpected(message);
  }
  const auto listed = std::find_if(files->begin(), files->end(),
                                   [&](const HubFile& f) { return f.path == source.hub_file; });
  if (listed == files->end()) {
    // Built by hand so that a file absent from the listing gets the same message as a not-found
    // answer from the hub.
    return std::unexpected(hub_message({FetchError::Kind::kNotFound, "", 404}, source.name));
  }
  auto fetched = fetch_into_cache(config, dir, source.cache_file, source.name, source.name, source.repo,
                                  *listed, true);
  if (!fetched) return std::unexpected(fetched.error());
  return dir / source.cache_file;
}

// The checkpoint files the converter reads: the JSON and text files of the
// tokenizer and configuration, and the safetensors weights (not the other
// frameworks' copies).
bool checkpoint_file(const std::string& path) {
  // With subfolders and leading dots refused, a listed path is also a plain file name and can be
  // joined to the checkpoint folder directly.
  if (path.find('/') != std::string::npos || path.starts_with('.')) return false;
  return path.ends_with(".json") || path.ends_with(".txt") || path.ends_with(".safetensors");
}

bool has_weights(const std::vector<std::string>& files) {
  return std::any_of(files.begin(), files.end(), [](const std::string& f) { return f.ends_with(".safetensors"); });
}

bool has_file(const std::vector<std::string>& files, const char* name) {
  return std::find(files.begin(), files.end(), name) != files.end();
}

// Works with two layers of cache: the converted file in the cache folder, and the checkpoint's own
// files with their records under hf/owner/name. When the first is missing but the second is
// intact, no checkpoint file is downloaded again and the conversion is what remains.
std::expected<fs::path, std::string> resolve_checkpoint(const ModelSource& source, const ResolveConfig& config) {
  const fs::path& dir = config.cache_dir;
  if (cached_intact(config, dir, source.cache_file)) return dir / source.cache_file;
  const fs::path checkpoint = dir / "hf" / source.repo;
  std::error_code ec;
  fs::create_directories(checkpoint, ec);
  if (ec) return std::unexpected("cannot make " + checkpoint.string() + ": " + ec.message());

  std::vector<std::string> files;
  if (config.hub.offline) {
    // A checkpoint fetched before converts without the network.
    for (const auto& [record, state] : list_cached(checkpoint)) {
      // Only files with an intact record count towards the test below, so the config and weights
      // must each have been fetched completely before.
      if (state == CacheState::kIntact && checkpoint_file(record.file)) files.push_back(record.file);
    }
    if (!has_file(files, "config.json") || !has_weights(files)) {
      return std::unexpected("model " + source.name + " is not in the cache (" + dir.string() +
                             ") and --offline keeps the network off; --models lists the cached ones");
    }
  } else {
    auto listed = list_repo_files(config.hub, source.repo);
    if (!listed) return std::unexpected(hub_message(listed.error(), source.name));
    std::vector<HubFile> wanted;
    for (const HubFile& file : *listed) {
      if (checkpoint_file(file.path)) {
        wanted.push_back(file);
        files.push_back(file.path);
      }
    }
    // Tested on the listing, before the downloads start, so naming a wrong repository does not
    // cost a large transfer.
    if (!has_file(files, "config.json") || !has_file(files, "vocab.json") || !has_weights(files)) {
      return std::unexpected(source.name + " is not a Whisper checkpoint in the transformers layout "
                             "(config.json, vocab.json and model.safetensors)");
    }
    for (const HubFile& file : wanted) {
      // A run after a failure skips the files that already arrived intact and goes on with the
      // rest.
      if (cached_intact(config, checkpoint, file.path)) continue;
      const bool large = file.size >= 10'000'000;
      // The bar names the repository; a model in several weight files, the file too.
      const std::string label = std::count_if(files.begin(), files.end(), [](const std::string& f) {
                                  return f.ends_with(".safetensors");
                                }) > 1 ? file.path : source.repo.substr(source.repo.find('/') + 1);
      auto fetched = fetch_into_cache(config, checkpoint, file.path, source.name, label, source.repo, file, large);
      if (!fetched) return std::unexpected(fetched.error());
    }
  }

  // Calling an empty std::function would throw, so that case ends here; the downloaded checkpoint
  // stays where the message says.
  if (!config.convert) {
    return std::unexpected("this build of rev-adadazu-listen cannot convert " + source.name + " (its checkpoint is in " +
                           checkpoint.string() + "); give a ggml file with --model PATH");
  }
  const std::string kind = source.quantize.empty() ? "f16" : source.quantize;
  say(config, "converting " + source.name + " into a ggml file (" + kind + ")");
  const auto started = std::chrono::steady_clock::now();
  // The converter writes under a .part name, so the final name does not appear until both
  // conversion and hashing have succeeded.
  const fs::path part = dir / (source.cache_file + ".part");
  auto converted = config.convert(checkpoint, part, source.quantize);
  if (!converted) {
    fs::remove(part, ec);
    return std::unexpected("cannot convert " + source.name + ": " + converted.error());
  }
  // The listing gives no checksum for a file made here, so the hash is computed locally and goes
  // into the record.
  Sha256 hash;
  if (auto hashed = hash_file(part, hash); !hashed) return std::unexpected(hashed.error());
  // Both names lie in the same folder, so the rename replaces the target in one step without
  // copying data.
  fs::rename(part, dir / source.cache_file, ec);
  if (ec) return std::unexpected("cannot rename " + part.string() + ": " + ec.message());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  auto recorded = write_record(dir, {.name = source.name, .file = source.cache_file, .sha256 = hash.hex_digest(),
                                     .source = "converted from " + source.name + " (" + kind + ")"});
  if (!recorded) return std::unexpected(recorded.error());
  say(config, fmt::format("{}: converted in {:.1f} s, {:.1f} MB", source.name, seconds,
                          fs::file_size(dir / source.cache_file, ec) / 1e6));
  return dir / source.cache_file;
}

}  // namespace

std::expected<fs::path, std::string> resolve_model(const ModelSource& source, const ResolveConfig& config) {
  if (source.kind == ModelSource::Kind::kPath) {
    std::error_code ec;
    // Only a bare word that does not exist is refused: "smal" gets the hint about names, while
    // "models/x.bin" is returned even when missing, for the caller to check.
    if (!fs::exists(source.name, ec) && source.name.find('/') == std::string::npos) {
      return std::unexpected("no model file or name " + source.name +
                             ": give a ggml file, a name (tiny, base, small, medium, large-v3, large-v3-turbo, "
                             "their .en and quantised forms) or hf:OWNER/REPO");
    }
    return fs::path(source.name);
  }
  std::error_code ec;
  fs::create_directories(config.cache_dir, ec);
  if (ec) return std::unexpected("cannot make the model cache " + config.cache_dir.string() + ": " + ec.message());
  // Held until this function returns, so the cache lookup, download and conversion all run under
  // it. The lock goes by cache file name: starts that need different cache files do not wait for
  // each other here.
  CacheLock lock(config.cache_dir / (source.cache_file + ".lock"));
  return source.kind == ModelSource::Kind::kGgml ? resolve_ggml(source, config) : resolve_checkpoint(source, config);
}

}  // namespace rev::models
