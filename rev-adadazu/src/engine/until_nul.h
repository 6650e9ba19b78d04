// Texts cut at their first NUL before they reach the library.
#ifndef REV_ENGINE_UNTIL_NUL_H_
#define REV_ENGINE_UNTIL_NUL_H_

#include <string>
#include <string_view>

namespace rev {

// The part of `text` before its first NUL character (all of it when there is
// none). Texts reach the library as zero-terminated strings; cutting them
// here makes an embedded NUL harmless and the cut explicit.
std::string until_nul(std::string_view text);

}  // namespace rev

#endif  // REV_ENGINE_UNTIL_NUL_H_
