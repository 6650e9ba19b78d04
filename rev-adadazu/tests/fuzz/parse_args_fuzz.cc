// Fuzzes parse_args with argument lists cut from arbitrary bytes at NUL
// (as the kernel hands them over). A parse fails with one of its five
// messages about an argument that was given, or succeeds with trimmed,
// non-empty list items.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "filter/utf8.h"
#include "main/args.h"
#include "support/fuzz_check.h"

namespace {

constexpr size_t kMaxArgs = 64;

bool given(const std::vector<std::string>& args, std::string_view arg) {
  return std::find(args.begin(), args.end(), arg) != args.end();
}

void check_items(const std::vector<std::string>& items) {
  for (const std::string& item : items) {
    FUZZ_CHECK(!item.empty());
    FUZZ_CHECK(item.find(',') == std::string::npos);
    FUZZ_CHECK(rev::trim_white_space(std::string_view(item)) == item);
  }
}

void check_failure(const std::vector<std::string>& args, std::string_view message) {
  if (message == "--wav needs --model" || message == "--wav needs --vad") {
    FUZZ_CHECK(given(args, "--wav"));
    return;
  }
  for (std::string_view prefix : {"unknown argument ", "unknown mode "}) {
    if (message.starts_with(prefix)) {
      FUZZ_CHECK(given(args, message.substr(prefix.size())));
      return;
    }
  }
  constexpr std::string_view kNeedsValue = " needs a value";
  FUZZ_CHECK(message.ends_with(kNeedsValue));
  FUZZ_CHECK(!args.empty() && args.back() == message.substr(0, message.size() - kNeedsValue.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  size_t begin = 0;
  while (begin < bytes.size() && args.size() < kMaxArgs) {
    const size_t end = std::min(bytes.find('\0', begin), bytes.size());
    args.emplace_back(bytes.substr(begin, end - begin));
    begin = end + 1;
  }

  const auto parsed = rev::parse_args(args);
  if (!parsed) {
    check_failure(args, parsed.error());
    return 0;
  }
  // "--wav" may also stand as another option's value, so only one way round.
  FUZZ_CHECK(!parsed->wav || given(args, "--wav"));
  FUZZ_CHECK(!parsed->version || given(args, "--version"));
  FUZZ_CHECK(!parsed->probe || given(args, "--probe"));
  FUZZ_CHECK(!parsed->devices || given(args, "--devices"));
  if (parsed->wav) {
    check_items(parsed->wav->languages);
    check_items(parsed->wav->fixed_words);
  }
  return 0;
}
