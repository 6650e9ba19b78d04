// What the client explains about a start the sidecar refused.
#ifndef REV_ADADAZU_LISTEN_LISTEN_START_FAILURE_H_
#define REV_ADADAZU_LISTEN_LISTEN_START_FAILURE_H_

#include <string>
#include <vector>

#include "ipc/messages.h"
#include "listen/args.h"

namespace listen {

// What a user needs beyond the error state of a start the sidecar refused,
// one line each: for a model problem, which file (the recognition model of
// --model, the VAD model of --vad or the default one) and why, that is what
// is wrong with the path or the sidecar's own diagnostic line about the
// file, and, when the file is the other kind of model (a VAD model given as
// --model, a recognition model as --vad), a line saying so (and that the
// two are the wrong way round when they are); for a refused language list,
// the supported codes; otherwise the
// sidecar's last diagnostic line. `diagnostics` are the sidecar's stderr lines up to the
// failure, oldest first. Empty when there is nothing to add.
std::vector<std::string> explain_start_failure(const stt::StateEvent& error,
                                               const ListenArgs& args,
                                               const std::vector<std::string>& diagnostics);

// Whether the failure is one of the user's command line (a refused
// language list): the client then ends with status 2.
bool is_command_line_failure(const stt::StateEvent& error);

}  // namespace listen

#endif  // REV_ADADAZU_LISTEN_LISTEN_START_FAILURE_H_
