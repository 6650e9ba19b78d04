// Sidecar mode: the loop that reads the host's commands from stdin and answers them.
#ifndef REV_MAIN_COMMAND_LOOP_H_
#define REV_MAIN_COMMAND_LOOP_H_

namespace rev {

// Sidecar mode: starts the event writer and answers JSON-line commands read
// from input_fd until it ends or a read fails; a line that cannot be read
// as a command (not valid UTF-8 included) costs one bad_command event.
// Returns 0 then; a start that has to end the process exits from here with
// its status.
int run_command_loop(int input_fd);

}  // namespace rev

#endif  // REV_MAIN_COMMAND_LOOP_H_
