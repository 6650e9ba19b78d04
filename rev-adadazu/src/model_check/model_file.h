// A model file opened once for both its check and its load.
#ifndef REV_MODEL_CHECK_MODEL_FILE_H_
#define REV_MODEL_CHECK_MODEL_FILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <whisper.h>

namespace rev {

// A model file opened once for both its check and its load: the check reads
// the headers through a small buffer and seeks over the weights, then the
// library loads from the same open file (so it reads what was checked).
// Move-only; closes the file when dropped.
class ModelFile {
 public:
  // Opens `path` for reading; nothing when it cannot be opened.
  static std::optional<ModelFile> open(const std::string& path);

  ModelFile(ModelFile&& other) noexcept;
  ModelFile& operator=(ModelFile&& other) noexcept;
  ModelFile(const ModelFile&) = delete;
  ModelFile& operator=(const ModelFile&) = delete;
  ~ModelFile();

  // The file's size when it was opened, in bytes.
  uint64_t size() const noexcept { return size_; }
  // Offset of the next byte to read.
  uint64_t position() const noexcept { return position_; }

  // Copies the next `n` bytes to `out`. False when fewer remain or reading
  // fails; the position is unspecified then.
  bool read(void* out, size_t n);
  template <typename T>
  bool read_value(T& value) {
    return read(&value, sizeof(T));
  }
  // Moves `n` bytes on without reading them; false when fewer remain.
  bool skip(uint64_t n);
  // Back to the first byte, with the end-of-file mark cleared.
  void rewind();

  // A loader for the library's *_init_with_params calls that reads this
  // file from the current position as the library's own file loader would:
  // a read that runs past the end delivers what there is (the rest zeroed)
  // and sets the end-of-file mark that its eof callback reports. A read
  // that comes short before `complete_to` throws std::runtime_error
  // instead (the file shrank after its check; the library must not go on
  // with zeros). The file must outlive the load; closing is left to this
  // object.
  whisper_model_loader loader(uint64_t complete_to);

  // Bytes fetched from the operating system so far (headers, and whatever
  // the library loaded).
  uint64_t bytes_fetched() const noexcept { return fetched_; }

 private:
  ModelFile(int fd, uint64_t size);
  // Copies up to `n` bytes from the position on; returns how many.
  size_t read_some(void* out, size_t n);
  // Reads up to `n` bytes at `offset` straight into `out`; returns how many.
  size_t fetch(void* out, size_t n, uint64_t offset);

  int fd_ = -1;
  uint64_t size_ = 0;
  uint64_t position_ = 0;
  std::vector<char> buffer_;
  uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
  size_t buffered_ = 0;         // valid bytes in buffer_
  bool eof_ = false;
  uint64_t complete_to_ = 0;
  uint64_t fetched_ = 0;
};

}  // namespace rev

#endif  // REV_MODEL_CHECK_MODEL_FILE_H_
