/*
 * Without a NUL, find gives npos and substr keeps everything.
 */
#include "engine/until_nul.h"

namespace rev {

std::string until_nul(std::string_view text) {
  return std::string(text.substr(0, text.find('\0')));
}

}  // namespace rev
