#include "main/line_reader.h"

#include <unistd.h>

#include <cerrno>

namespace rev {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  const size_t n = bytes.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      if (b0 == 0xE0) lo = 0xA0;
      if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (size_t j = 1; j < len; ++j) {
      const auto b = static_cast<unsigned char>(bytes[i + j]);
      if (b < (j == 1 ? lo : 0x80) || b > (j == 1 ? hi : 0xBF)) return false;
    }
    i += len;
  }
  return true;
}

LineReader::LineReader(int fd) : fd_(fd) {}

bool LineReader::fill() {
  if (begin_ > 0) {
    buffer_.erase(0, begin_);
    scanned_ -= begin_;
    begin_ = 0;
  }
  const size_t old_size = buffer_.size();
  buffer_.resize(old_size + kReadChunk);
  ssize_t n;
  do {
    n = ::read(fd_, buffer_.data() + old_size, kReadChunk);
  } while (n < 0 && errno == EINTR);
  buffer_.resize(old_size + (n > 0 ? static_cast<size_t>(n) : 0));
  if (n < 0) {
    state_ = std::unexpected(LineEnd::kReadError);
    return false;
  }
  if (n == 0) {
    eof_ = true;
    return false;
  }
  return true;
}

std::expected<std::string, LineEnd> LineReader::next() {
  if (!state_) return std::unexpected(state_.error());

  size_t newline;
  while ((newline = buffer_.find('\n', scanned_)) == std::string::npos) {
    scanned_ = buffer_.size();
    if (eof_ || !fill()) {
      if (!state_) return std::unexpected(state_.error());
      break;
    }
  }

  std::string line;
  if (newline != std::string::npos) {
    size_t end = newline;
    if (end > begin_ && buffer_[end - 1] == '\r') --end;
    line.assign(buffer_, begin_, end - begin_);
    begin_ = newline + 1;
    scanned_ = begin_;
  } else if (begin_ < buffer_.size()) {
    line.assign(buffer_, begin_);
    buffer_.clear();
    begin_ = scanned_ = 0;
  } else {
    state_ = std::unexpected(LineEnd::kEndOfInput);
    return std::unexpected(LineEnd::kEndOfInput);
  }
  return line;
}

}  // namespace rev
