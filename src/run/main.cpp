// The program entry.
#include <malloc.h>

#include "run/run.h"

int main(int argc, char** argv) {
#ifdef M_MMAP_THRESHOLD
    // Blocks of 64 KiB or more come straight from the system as zero pages
    // that cost nothing until they are touched, instead of being cleared
    // whole on the heap: the box-configuration table, for one, is mostly
    // never reached in a short run.
    mallopt(M_MMAP_THRESHOLD, 64 << 10);
#endif
    return run_on_search_stack(argc, argv);
}
