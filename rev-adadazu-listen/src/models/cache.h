// The models folder and the records of the models cached in it.
#ifndef REV_ADADAZU_LISTEN_MODELS_CACHE_H_
#define REV_ADADAZU_LISTEN_MODELS_CACHE_H_

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace rev::models {

// The models folder: $XDG_CACHE_HOME/rev-adadazu/models, or
// ~/.cache/rev-adadazu/models when XDG_CACHE_HOME is unset or relative.
// The error says that neither it nor HOME is set.
std::expected<std::filesystem::path, std::string> default_cache_dir();

// What the cache knows of one of its files, kept beside it in FILE.json:
// written once the file was checked, so a later start need not hash it.
struct CacheRecord {
  std::string name;    // what it was asked for by ("base", "hf:openai/whisper-tiny")
  std::string file;    // its file name in the folder
  uint64_t size = 0;
  std::string sha256;
  std::string source;  // where it came from (a URL, or the checkpoint it was converted from)
  int64_t mtime_ns = 0;  // the file's modification time when it was checked
};

// How a cached file stands against its record.
enum class CacheState {
  kAbsent,   // no record or no file
  kIntact,   // the file has the recorded size and modification time
  kDamaged,  // the file was changed or cut short since it was checked
};

// The state of `file` in `dir`, with its record when there is one.
CacheState cached_state(const std::filesystem::path& dir, const std::string& file,
                        CacheRecord* record = nullptr);

// Records `record.file` as checked, taking its size and modification time
// from the file now.
std::expected<void, std::string> write_record(const std::filesystem::path& dir, CacheRecord record);

// Removes a file and its record (a damaged file is fetched again).
void forget_cached(const std::filesystem::path& dir, const std::string& file);

// Every recorded file of `dir` (not of its subfolders), by file name, with
// its state.
std::vector<std::pair<CacheRecord, CacheState>> list_cached(const std::filesystem::path& dir);

}  // namespace rev::models

#endif  // REV_ADADAZU_LISTEN_MODELS_CACHE_H_
