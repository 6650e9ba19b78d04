/*
 * Turns vocabulary token texts back into raw bytes and arranges them by id. Each text is decoded
 * one UTF-8 character at a time, and each character is looked up in a reverse table that is built
 * on first use and then shared by later calls. The id ordering runs every token through that
 * conversion and stops at the first bad or repeated id.
 */
#include "models/vocab_bytes.h"

#include <array>
#include <cstdint>
#include <optional>

#include <nlohmann/json.hpp>

namespace rev::models {

namespace {

// Characters U+0000..U+0143 back to the byte each stands for; -1 where none.
std::array<int, 0x144> make_char_to_byte() {
  std::array<int, 0x144> table;
  table.fill(-1);
  int next = 0;
  for (int b = 0; b < 256; ++b) {
    // 188 bytes pass this test and keep their own code point. The other 68 take U+0100 onwards in
    // byte order: 0x00 is U+0100, the space 0x20 is U+0120 and 0xad, the last, is U+0143.
    const bool printable = (b >= '!' && b <= '~') || (b >= 0xa1 && b <= 0xac) || (b >= 0xae && b <= 0xff);
    table[printable ? b : 0x100 + next++] = b;
  }
  return table;
}

// The code point at text[i] and its length in bytes, or nothing when the
// bytes there are not a UTF-8 sequence.
std::optional<std::pair<uint32_t, size_t>> decode_utf8(std::string_view text, size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  size_t length;
  uint32_t cp;
  if (lead < 0x80) return std::pair<uint32_t, size_t>{lead, 1};
  if ((lead & 0xe0) == 0xc0) {
    length = 2;
    cp = lead & 0x1f;
  } else if ((lead & 0xf0) == 0xe0) {
    length = 3;
    cp = lead & 0x0f;
  } else if ((lead & 0xf8) == 0xf0) {
    length = 4;
    cp = lead & 0x07;
  } else {
    return std::nullopt;
  }
  // Checked before the loop, which would otherwise read past the end of a text cut off inside a
  // character.
  if (i + length > text.size()) return std::nullopt;
  for (size_t k = 1; k < length; ++k) {
    const auto c = static_cast<unsigned char>(text[i + k]);
    if ((c & 0xc0) != 0x80) return std::nullopt;
    // Each continuation byte adds six bits: for C4 A0, 0x04 << 6 | 0x20 gives U+0120, which the
    // table maps to a space.
    cp = (cp << 6) | (c & 0x3f);
  }
  return std::pair<uint32_t, size_t>{cp, length};
}

}  // namespace

std::string token_bytes(std::string_view token_text) {
  static const std::array<int, 0x144> kCharToByte = make_char_to_byte();
  std::string bytes;
  bytes.reserve(token_text.size());
  for (size_t i = 0; i < token_text.size();) {
    const auto decoded = decode_utf8(token_text, i);
    if (!decoded) {
      // Moves on by a single byte, so decoding can pick up again at the very next one.
      bytes.push_back(token_text[i++]);
      continue;
    }
    const auto [cp, length] = *decoded;
    if (cp < kCharToByte.size() && kCharToByte[cp] >= 0) {
      bytes.push_back(static_cast<char>(kCharToByte[cp]));
    } else {
      bytes.append(token_text.substr(i, length));
    }
    i += length;
  }
  return bytes;
}

std::expected<std::vector<std::string>, std::string> vocab_in_id_order(const nlohmann::json& vocab) {
  if (!vocab.is_object()) return std::unexpected("the vocabulary is not a JSON object");
  std::vector<std::string> tokens(vocab.size());
  std::vector<bool> seen(vocab.size(), false);
  for (const auto& [text, id] : vocab.items()) {
    if (!id.is_number_integer() || id.get<int64_t>() < 0 || id.get<uint64_t>() >= tokens.size()) {
      // The replace handler keeps dump from throwing when the token text is not valid UTF-8.
      const auto quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      return std::unexpected("token " + quoted + " has id " + id.dump() +
                             ", outside 0.." + std::to_string(tokens.size() - 1));
    }
    const auto index = id.get<size_t>();
    // With n entries, ids limited to 0..n-1 and no repeats, every slot gets filled, so gaps need
    // no check of their own.
    if (seen[index]) return std::unexpected("two tokens have id " + std::to_string(index));
    seen[index] = true;
    tokens[index] = token_bytes(text);
  }
  return tokens;
}

}  // namespace rev::models
