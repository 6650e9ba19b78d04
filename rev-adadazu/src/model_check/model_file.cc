/*
 * Reads a model file through one descriptor for both the header check and the library's load.
 * read_some() serves small reads from a page buffer and sends large ones straight to fetch(),
 * which uses pread() at explicit offsets. position_ is therefore the sole read position, and
 * skip() and rewind() just change that number. loader() wraps the same reads in the callbacks
 * whisper.cpp expects.
 */
#include "model_check/model_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

namespace rev {

namespace {

// Headers are small and lie between large weights: one page at a time.
constexpr size_t kBufferSize = 4096;

}  // namespace

std::optional<ModelFile> ModelFile::open(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st;
  // Pipes and directories are turned away: the size bounds and the reads at offsets need a regular
  // file.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return ModelFile(fd, static_cast<uint64_t>(st.st_size));
}

ModelFile::ModelFile(int fd, uint64_t size) : fd_(fd), size_(size), buffer_(kBufferSize) {}

// The source gives up its descriptor (-1), so just one object closes it, and its buffered count
// drops to 0 because its buffer is gone.
ModelFile::ModelFile(ModelFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      size_(other.size_),
      position_(other.position_),
      buffer_(std::move(other.buffer_)),
      buffer_offset_(other.buffer_offset_),
      buffered_(std::exchange(other.buffered_, 0)),
      eof_(other.eof_),
      complete_to_(other.complete_to_),
      fetched_(other.fetched_) {}

ModelFile& ModelFile::operator=(ModelFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = other.size_;
    position_ = other.position_;
    buffer_ = std::move(other.buffer_);
    buffer_offset_ = other.buffer_offset_;
    buffered_ = std::exchange(other.buffered_, 0);
    eof_ = other.eof_;
    complete_to_ = other.complete_to_;
    fetched_ = other.fetched_;
  }
  return *this;
}

ModelFile::~ModelFile() {
  if (fd_ >= 0) ::close(fd_);
}

size_t ModelFile::fetch(void* out, size_t n, uint64_t offset) {
  char* dst = static_cast<char*>(out);
  size_t done = 0;
  while (done < n) {
    const ssize_t got = ::pread(fd_, dst + done, n - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // End of file and a read error both end the loop; the caller sees them as a short count.
    if (got <= 0) break;
    done += static_cast<size_t>(got);
  }
  fetched_ += done;
  return done;
}

size_t ModelFile::read_some(void* out, size_t n) {
  char* dst = static_cast<char*>(out);
  size_t done = 0;
  while (done < n) {
    // The first test keeps the unsigned subtraction from wrapping when a rewind has put the
    // position before the buffer.
    if (position_ >= buffer_offset_ && position_ - buffer_offset_ < buffered_) {
      const size_t at = static_cast<size_t>(position_ - buffer_offset_);
      const size_t take = std::min(n - done, buffered_ - at);
      std::memcpy(dst + done, buffer_.data() + at, take);
      done += take;
      position_ += take;
      continue;
    }
    // With 100 bytes buffered, a read of 10000 copies those 100 and fetches the other 9900
    // directly, since that is at least the buffer's 4096.
    if (n - done >= buffer_.size()) {
      // Weights go straight to their destination.
      const size_t got = fetch(dst + done, n - done, position_);
      done += got;
      position_ += got;
      break;
    }
    buffer_offset_ = position_;
    buffered_ = fetch(buffer_.data(), buffer_.size(), position_);
    if (buffered_ == 0) break;
  }
  return done;
}

bool ModelFile::read(void* out, size_t n) { return read_some(out, n) == n; }

bool ModelFile::skip(uint64_t n) {
  // Comparing with the remaining bytes avoids overflow in position_ + n. The position can exceed
  // size_ if the file grew after it was opened.
  if (position_ > size_ || n > size_ - position_) return false;
  position_ += n;
  return true;
}

void ModelFile::rewind() {
  position_ = 0;
  eof_ = false;
}

whisper_model_loader ModelFile::loader(uint64_t complete_to) {
  complete_to_ = complete_to;
  whisper_model_loader loader{};
  // The callbacks hold this object's address, so it must not be moved while the loader is in use.
  loader.context = this;
  loader.read = [](void* context, void* out, size_t n) -> size_t {
    auto* file = static_cast<ModelFile*>(context);
    const uint64_t at = file->position_;
    const size_t got = file->read_some(out, n);
    // With complete_to_ 1000, a read of 20 at 990 that gets 5 stops at 995 and throws; one that
    // gets 10 reaches 1000 and has its last 10 bytes zeroed.
    if (got < n && at + got < file->complete_to_) {
      throw std::runtime_error(fmt::format("cut short at byte {} after its check", at + got));
    }
    if (got < n) {
      std::memset(static_cast<char*>(out) + got, 0, n - got);
      file->eof_ = true;
    }
    return n;
  };
  // A read that ends exactly at the last byte leaves the mark unset; the next nonempty read sets
  // it.
  loader.eof = [](void* context) { return static_cast<ModelFile*>(context)->eof_; };
  loader.close = [](void*) {};
  return loader;
}

}  // namespace rev
