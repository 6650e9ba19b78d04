// The process entry: the command line parsed and the chosen mode run.
#ifndef REV_MAIN_ENTRY_H_
#define REV_MAIN_ENTRY_H_

namespace rev {

// The process entry: parses the command line and runs the chosen mode.
// Returns the exit status for the modes that end normally; other ends exit
// the process directly with their status.
int run_main(int argc, char** argv);

}  // namespace rev

#endif  // REV_MAIN_ENTRY_H_
