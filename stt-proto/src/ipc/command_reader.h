#ifndef STT_PROTO_IPC_COMMAND_READER_H_
#define STT_PROTO_IPC_COMMAND_READER_H_

#include <expected>
#include <string>
#include <string_view>

#include "ipc/messages.h"

namespace stt {

// Reads one command from one line of JSON text (already trimmed). On failure
// returns the message of the "error" event the caller sends, always ending in
// " at line {} column {}". Never produces a partial command.
std::expected<Command, std::string> read_command(std::string_view line);

}  // namespace stt

#endif  // STT_PROTO_IPC_COMMAND_READER_H_
