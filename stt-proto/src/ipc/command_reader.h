// The host's commands read from JSON lines.
#ifndef STT_PROTO_IPC_COMMAND_READER_H_
#define STT_PROTO_IPC_COMMAND_READER_H_

#include <expected>
#include <string>
#include <string_view>

#include "ipc/messages.h"

namespace stt {

// Reads one command from one line of JSON text (already trimmed). On failure
// returns the message of the "error" event the caller sends, ending in
// " at line {} column {}": the position of a syntax error, or the end of the
// object for a problem with its members. Never produces a partial command and
// never throws; arrays and objects nested deeper than 128 levels are refused.
// A number beyond the range of a double is a value like any other: skipped in
// a member that is not read, refused as a field's value with that field's
// message. A line that is not valid UTF-8 is refused.
std::expected<Command, std::string> read_command(std::string_view line);

}  // namespace stt

#endif  // STT_PROTO_IPC_COMMAND_READER_H_
