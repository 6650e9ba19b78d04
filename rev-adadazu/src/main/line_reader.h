// Lines of a file descriptor, read with no limit on their length.
#ifndef REV_MAIN_LINE_READER_H_
#define REV_MAIN_LINE_READER_H_

#include <expected>
#include <string>
#include <string_view>

namespace rev {

// Why no further line can be read.
enum class LineEnd { kEndOfInput, kReadError };

// Reads a file descriptor line by line, with no limit on line length.
class LineReader {
 public:
  // Does not take ownership of fd.
  explicit LineReader(int fd);
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its "\n" and one "\r" before it, bytes as read
  // (valid UTF-8 or not); a last line without "\n" still counts. A read
  // error or the end of input ends the reading; every later call returns
  // the same.
  std::expected<std::string, LineEnd> next();

 private:
  // Reads more bytes into buffer_; false at end of input or on error.
  bool fill();

  int fd_;
  std::string buffer_;
  size_t begin_ = 0;    // start of the bytes not yet returned
  size_t scanned_ = 0;  // buffer_[begin_, scanned_) holds no "\n"
  bool eof_ = false;
  std::expected<void, LineEnd> state_;
};

// Whether the bytes are well-formed UTF-8 (no overlongs, surrogates or
// values above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

}  // namespace rev

#endif  // REV_MAIN_LINE_READER_H_
