// The program entry.
#include "run/run.h"

int main(int argc, char** argv) { return run_on_search_stack(argc, argv); }
