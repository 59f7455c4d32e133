// The search's stack: a thread of its own whose stack holds the deepest
// recursion that the push deadlock test can reach. The run goes on it, and
// so do the fuzz targets' searches and the stack test.
#include <pthread.h>

#include <cstdio>

#include "deadlock/deadlock.h"
#include "run/run.h"

namespace {

struct Call {
    void (*body)(void*);
    void* data;
};

void* call_body(void* p) {
    const auto* call = static_cast<const Call*>(p);
    call->body(call->data);
    return nullptr;
}

struct RunArgs {
    int argc;
    char** argv;
    int code;
};

void run_body(void* p) {
    auto* args = static_cast<RunArgs*>(p);
    args->code = run_program(args->argc, args->argv);
}

}  // namespace

bool on_search_stack(void (*body)(void*), void* data) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    Call call{body, data};
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, search_stack_size) == 0 &&
                         pthread_create(&thread, &attr, call_body, &call) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(thread, nullptr);
    return started;
}

int run_on_search_stack(int argc, char** argv) {
    RunArgs args{argc, argv, exit_done};
    // Without a thread of its own the run still goes, on the main stack.
    if (!on_search_stack(run_body, &args)) run_body(&args);
    std::fflush(stdout);
    return args.code;
}
