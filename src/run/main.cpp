// The program entry.
#include <malloc.h>

#include <cstdio>
#include <cstring>

#include "run/run.h"

namespace {

// What `souko --help` prints, in UTF-8 for the terminal of today: the one
// text of the program that is not the console's Shift JIS.
constexpr char text_usage[] =
    "usage: souko [-d|-d1|-d2] [-r<puzzle file>] [-w<trace file>] [-t<dir>/] [-x]\n"
    "       souko --help | --version\n"
    "\n"
    "Solves one Sokoban puzzle of 14 x 9 cells by a depth-first search over the\n"
    "man's moves, and writes the moves to the trace file, a digit a move (0 up,\n"
    "1 right, 2 down, 3 left), 79 a line. The console output is Shift JIS: on a\n"
    "UTF-8 terminal, pipe it through souko-view (souko -d1 | souko-view).\n"
    "\n"
    "  -r<file>      the puzzle file (default SOUKO.DAT): 126 cells, 9 lines of 14\n"
    "                digits, 0 floor, 1 goal, 2 box, 3 box on goal, 4 wall, 5 man,\n"
    "                6 man on goal; souko-import makes them from collections\n"
    "  -w<file>      the trace file (default TRACE.DAT); a name that begins with\n"
    "                the puzzle file's name is refused\n"
    "  -t<dir>/      the folder of the node file souko.tmp, its final / included\n"
    "                (default the current folder)\n"
    "  -d, -d1, -d2  show the search: the step count; the step count and the\n"
    "                board; both, waiting for Enter after every push\n"
    "  -x            let the search's fixed stores grow instead of stopping the\n"
    "                search when one is full: more levels solved, more memory\n"
    "  --help        show this text\n"
    "  --version     show the version\n"
    "\n"
    "A value is glued to its letter (-rlevel.dat, not -r level.dat); a letter may\n"
    "be upper or lower case. --help and --version are taken only alone on the\n"
    "command line; any other command line, -h included, is read as options.\n"
    "\n"
    "Exit code: 0 the search ended (solved, not solved, or out of memory: the last\n"
    "message says which); 1 a file cannot be opened or written; 2 the puzzle is\n"
    "refused or the box-configuration table is full; 3 a data error; 4 a bad\n"
    "command line; 5 memory or the node file failed.\n";

constexpr char text_version[] = "souko " SOUKO_VERSION "\n";

/// Writes text to standard output: exit code 0, or 1 when it did not get
/// there whole.
int answer(const char* text) {
    const std::size_t size = std::strlen(text);
    if (std::fwrite(text, 1, size, stdout) == size && std::fflush(stdout) == 0) return exit_done;
    std::fprintf(stderr, "souko: cannot write to standard output\n");
    return exit_files;
}

}  // namespace

int main(int argc, char** argv) {
    // The two questions a user asks of any program, answered in place of a
    // run when either is the whole command line.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return answer(text_usage);
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return answer(text_version);
#ifdef M_MMAP_THRESHOLD
    // Blocks of 64 KiB or more come straight from the system as zero pages
    // that cost nothing until they are touched, instead of being cleared
    // whole on the heap: the box-configuration table, for one, is mostly
    // never reached in a short run.
    mallopt(M_MMAP_THRESHOLD, 64 << 10);
#endif
    return run_on_search_stack(argc, argv);
}
