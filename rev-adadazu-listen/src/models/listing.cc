/*
 * Formats what list_cached finds in a folder as text for the user, one block of lines per model,
 * or a single line when there is none.
 */
#include "models/listing.h"

#include <fmt/format.h>

#include "models/cache.h"

namespace rev::models {

std::string cached_models_text(const std::filesystem::path& dir) {
  const auto models = list_cached(dir);
  if (models.empty()) return "no models in the cache " + dir.string() + "\n";
  std::string text = "models in " + dir.string() + ":\n";
  for (const auto& [record, state] : models) {
    // Megabytes are millions of bytes: 77,700,000 prints as 77.7. The last placeholder is empty
    // unless the file is damaged.
    text += fmt::format("{}\n  file {}\n  size {:.1f} MB\n  source {}\n  sha256 {}{}\n", record.name, record.file,
                        record.size / 1e6, record.source, record.sha256,
                        state == CacheState::kDamaged ? "\n  damaged: changed since it was checked; fetched again on use"
                                                      : "");
  }
  return text;
}

}  // namespace rev::models
