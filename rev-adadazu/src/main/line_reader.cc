/*
 * Splits a descriptor's bytes into lines held in one growing buffer. next() looks for a newline
 * past the part already searched and calls fill() for more until it finds one or input ends.
 * state_ keeps the final outcome, so calls after the end read nothing more.
 */
#include "main/line_reader.h"

#include <unistd.h>

#include <cerrno>

#include "ipc/utf8.h"

namespace rev {

namespace {

constexpr size_t kReadChunk = 64 * 1024;

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return stt::is_valid_utf8(bytes); }

LineReader::LineReader(int fd) : fd_(fd) {}

bool LineReader::fill() {
  // Drops the lines already returned; scanned_ moves back by the same amount so that it still
  // marks the same byte.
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
      // A read error discards the unfinished line; at end of input it is still returned below.
      if (!state_) return std::unexpected(state_.error());
      break;
    }
  }

  std::string line;
  if (newline != std::string::npos) {
    size_t end = newline;
    // For "ab\r\ncd" newline is 3 and end becomes 2, so the line is "ab" and begin_ moves to 4.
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
