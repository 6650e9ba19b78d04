/*
 * Each cached model file has a JSON record beside it, and a file is judged by comparing its
 * present size and modification time with that record, so no contents are read or hashed here.
 * write_record takes both numbers from the file on disk, so the file must already be in place
 * under its recorded name. cached_state makes the comparison, and list_cached applies it to the
 * records found in a folder.
 */
#include "models/cache.h"

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace rev::models {

namespace {

// The suffix is added to the full name, so "a.bin" gives "a.bin.json"; list_cached takes the same
// suffix off again.
std::filesystem::path record_path(const std::filesystem::path& dir, const std::string& file) {
  return dir / (file + ".json");
}

// Gives nothing for anything but a regular file, though stat follows links. The time is joined
// into nanoseconds: 5 s and 20 ns become 5000000020.
std::optional<std::pair<uint64_t, int64_t>> size_and_mtime(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return std::pair{uint64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

// A missing key takes its default, but a key of the wrong type throws, and the whole record then
// counts as unreadable.
std::optional<CacheRecord> read_record(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json json = nlohmann::json::parse(text.str(), nullptr, false);
  if (!json.is_object()) return std::nullopt;
  try {
    return CacheRecord{json.value("name", ""), json.value("file", ""), json.value("size", uint64_t{0}),
                       json.value("sha256", ""), json.value("source", ""), json.value("mtime_ns", int64_t{0})};
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::expected<std::filesystem::path, std::string> default_cache_dir() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && *xdg == '/') return std::filesystem::path(xdg) / "rev-adadazu" / "models";
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home == '/') return std::filesystem::path(home) / ".cache" / "rev-adadazu" / "models";
  return std::unexpected(std::string("no model cache folder: neither XDG_CACHE_HOME nor HOME is set"));
}

CacheState cached_state(const std::filesystem::path& dir, const std::string& file, CacheRecord* record) {
  const std::optional<CacheRecord> found = read_record(record_path(dir, file));
  // The name inside the record must match too, so a record copied or renamed to another file's
  // name does not vouch for that file.
  if (!found || found->file != file) return CacheState::kAbsent;
  // Filled before the file is looked at, so a caller also gets the record of a damaged or vanished
  // file.
  if (record != nullptr) *record = *found;
  const auto now = size_and_mtime(dir / file);
  if (!now) return CacheState::kDamaged;
  return now->first == found->size && now->second == found->mtime_ns ? CacheState::kIntact
                                                                      : CacheState::kDamaged;
}

std::expected<void, std::string> write_record(const std::filesystem::path& dir, CacheRecord record) {
  const auto now = size_and_mtime(dir / record.file);
  if (!now) return std::unexpected("no file " + (dir / record.file).string() + " to record");
  record.size = now->first;
  record.mtime_ns = now->second;
  const nlohmann::json json = {{"name", record.name},     {"file", record.file},
                               {"size", record.size},     {"sha256", record.sha256},
                               {"source", record.source}, {"mtime_ns", record.mtime_ns}};
  const std::filesystem::path path = record_path(dir, record.file);
  const std::filesystem::path temp = path.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << json.dump(2) << "\n";
    // Closing flushes the buffer, so the check below also sees a write that fails only then.
    out.close();
    if (!out) return std::unexpected("cannot write " + temp.string());
  }
  std::error_code ec;
  // The rename replaces an old record in one step; a reader finds the old text or the new, not a
  // part.
  std::filesystem::rename(temp, path, ec);
  if (ec) return std::unexpected("cannot write " + path.string() + ": " + ec.message());
  return {};
}

void forget_cached(const std::filesystem::path& dir, const std::string& file) {
  std::error_code ec;
  std::filesystem::remove(dir / file, ec);
  std::filesystem::remove(record_path(dir, file), ec);
}

std::vector<std::pair<CacheRecord, CacheState>> list_cached(const std::filesystem::path& dir) {
  std::vector<std::pair<CacheRecord, CacheState>> found;
  std::error_code ec;
  // With an error code, a folder that cannot be opened gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // A leftover ".json.tmp" file does not end in ".json" and is passed over.
    if (!name.ends_with(".json") || !entry.is_regular_file(ec)) continue;
    const std::string file = name.substr(0, name.size() - 5);
    CacheRecord record;
    const CacheState state = cached_state(dir, file, &record);
    if (state != CacheState::kAbsent) found.emplace_back(record, state);
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first.file < b.first.file; });
  return found;
}

}  // namespace rev::models
