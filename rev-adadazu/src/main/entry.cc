#include "main/entry.h"

#include <cstdio>

namespace rev {

int run_main(int, char**) {
  std::fputs("rev-adadazu 0.1.0\n", stdout);
  return 0;
}

}  // namespace rev
