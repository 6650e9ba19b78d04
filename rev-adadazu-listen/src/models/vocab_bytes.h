// The bytes behind a byte-level BPE vocabulary's token texts.
#ifndef REV_ADADAZU_LISTEN_MODELS_VOCAB_BYTES_H_
#define REV_ADADAZU_LISTEN_MODELS_VOCAB_BYTES_H_

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace rev::models {

// The bytes a byte-level BPE token text stands for: its characters mapped
// back through GPT-2's byte-to-character table (printable Latin-1 bytes
// stand for themselves, the other 68 bytes for U+0100..U+0143). A character
// outside that table (a special token's text in some vocabularies) is kept
// as its own UTF-8 bytes, as is text that is not valid UTF-8.
std::string token_bytes(std::string_view token_text);

// The tokens of a vocab.json object ({"text": id, ...}) as byte strings in
// id order. The error says why when the ids are not exactly 0..n-1.
std::expected<std::vector<std::string>, std::string> vocab_in_id_order(const nlohmann::json& vocab);

}  // namespace rev::models

#endif  // REV_ADADAZU_LISTEN_MODELS_VOCAB_BYTES_H_
