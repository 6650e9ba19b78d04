// The languages a session may recognise, and the checks on a list of them.
#ifndef STT_PROTO_LANG_LANGUAGES_H_
#define STT_PROTO_LANG_LANGUAGES_H_

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace stt {

// The supported language codes (ISO 639-1), in their fixed order.
std::span<const std::string_view> supported_languages();

// Checks a language list: fails with "languages must not be empty" or
// "unsupported language: {}" (first offending entry, as given); otherwise
// returns the codes in order of first appearance, each once. Never empty.
std::expected<std::vector<std::string>, std::string> validate_languages(
    std::span<const std::string> codes);

}  // namespace stt

#endif  // STT_PROTO_LANG_LANGUAGES_H_
