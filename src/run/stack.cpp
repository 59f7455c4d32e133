// The run goes on a thread of its own whose stack holds the deepest
// recursion that the push deadlock test can reach.
#include <pthread.h>

#include <cstdio>

#include "deadlock/deadlock.h"
#include "run/run.h"

namespace {

struct RunArgs {
    int argc;
    char** argv;
    int code;
};

void* run_thread(void* p) {
    auto* args = static_cast<RunArgs*>(p);
    args->code = run_program(args->argc, args->argv);
    return nullptr;
}

}  // namespace

int run_on_search_stack(int argc, char** argv) {
    RunArgs args{argc, argv, exit_done};
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) == 0 && pthread_attr_setstacksize(&attr, search_stack_size) == 0 &&
        pthread_create(&thread, &attr, run_thread, &args) == 0) {
        pthread_join(thread, nullptr);
    } else {
        // Without a thread of its own the run still goes, on the main stack.
        run_thread(&args);
    }
    std::fflush(stdout);
    return args.code;
}
