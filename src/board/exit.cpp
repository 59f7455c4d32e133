// The fatal exit.
#include "board/exit.h"

#include <cstdlib>

#ifdef SOUKO_EXIT_THROWS
[[noreturn]] void exit_run(int code) { throw RunExit{code}; }
#else
[[noreturn]] void exit_run(int code) { std::exit(code); }
#endif
