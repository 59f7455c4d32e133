// The search's stack: a stack of its own that holds the deepest recursion
// that the push deadlock test can reach. The run goes on it, and so do the
// fuzz targets' searches and the stack test.
//
// The stack is a mapping of its own that the one thread of the process
// switches to and back from (getcontext, makecontext, swapcontext): a run
// that creates no thread starts faster, and a process that never ran on a
// second processor releases its memory without asking the others to forget
// its address translations. The sanitizer build, whose checks of the stack
// do not follow such a switch, runs the body on a thread with that stack.
#include <alloca.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "board/exit.h"
#include "deadlock/deadlock.h"
#include "run/run.h"

namespace {

// "探索用スタック（%zu KB）の確保に失敗しました。 メモリやプロセス数の上限を調べてください。\n"
constexpr char text_no_search_stack[] =
    "\x92T\x8d\xf5\x97p\x83X\x83^\x83"
    "b\x83N\x81i%zu KB\x81j\x82\xcc\x8am\x95\xdb\x82\xc9\x8e\xb8\x94s\x82\xb5"
    "\x82\xdc\x82\xb5\x82\xbd\x81"
    "B \x83\x81\x83\x82\x83\x8a\x82\xe2\x83v\x83\x8d\x83Z\x83X\x90\x94\x82\xcc\x8f\xe3\x8c"
    "\xc0\x82\xf0\x92\xb2\x82\xd7\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B\n";

/// Bytes of address space the process has mapped, or -1.
long long mapped_bytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr) return -1;
    long long pages = -1;
    if (std::fscanf(f, "%lld", &pages) != 1) pages = -1;
    std::fclose(f);
    return pages < 0 ? -1 : pages * sysconf(_SC_PAGESIZE);
}

/// Maps the main stack down to bytes below the caller's frame, so that the
/// address space it needs is taken before the run takes any for itself, and
/// gives its pages back; the mapping stays.
[[gnu::noinline]] void map_main_stack(std::size_t bytes) {
    auto* low = static_cast<volatile char*>(alloca(bytes));
    low[0] = 0;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(low) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(low) + bytes) & ~(page - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

/// Whether the main stack holds bytes more below the caller's frame: its
/// limit allows them on top of what it holds already (the arguments, the
/// environment and the frames above), and under an address-space limit
/// there is room to map them, which is then done at once.
bool main_stack_holds(std::size_t bytes) {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
    void* low = nullptr;
    std::size_t size = 0;
    const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
    pthread_attr_destroy(&attr);
    if (!known) return false;
    const char here = 0;
    const auto top = reinterpret_cast<uintptr_t>(low) + size;
    const std::size_t used = top - reinterpret_cast<uintptr_t>(&here);
    rlimit stack{}, space{};
    if (getrlimit(RLIMIT_STACK, &stack) != 0 || getrlimit(RLIMIT_AS, &space) != 0) return false;
    if (stack.rlim_cur != RLIM_INFINITY && stack.rlim_cur < used + bytes) return false;
    if (space.rlim_cur == RLIM_INFINITY) return true;
    const long long mapped = mapped_bytes();
    if (mapped < 0 || static_cast<unsigned long long>(mapped) + bytes > space.rlim_cur) return false;
    map_main_stack(bytes);
    return true;
}

struct Call {
    void (*body)(void*);
    void* data;
    const sigset_t* mask;  ///< the caller's signal mask, for a thread; none on the caller's thread
};

void* call_body(void* p) {
    const auto* call = static_cast<const Call*>(p);
    if (call->mask != nullptr) pthread_sigmask(SIG_SETMASK, call->mask, nullptr);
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

#if defined(__SANITIZE_ADDRESS__) || defined(SOUKO_SANITIZE)

bool on_search_stack(void (*body)(void*), void* data) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    // The signals sent to end the run go to the thread of the search, whose
    // clean-ups look at what that thread changes; this one waits with them
    // blocked. The thread starts with them blocked too, and lets them in.
    sigset_t mask;
    block_sent_signals(&mask);
    Call call{body, data, &mask};
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attr, search_stack_size) == 0 &&
                         pthread_create(&thread, &attr, call_body, &call) == 0;
    pthread_attr_destroy(&attr);
    if (started) pthread_join(thread, nullptr);
    pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    return started;
}

#else

namespace {

ucontext_t caller_context, body_context;
const Call* switched_call = nullptr;

void switched_body() { call_body(const_cast<Call*>(switched_call)); }

}  // namespace

bool on_search_stack(void (*body)(void*), void* data) {
    // The stack with a page below it that no access may touch, so that an
    // overflow faults as it would on a thread's stack.
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t bytes = search_stack_size + page;
    void* low = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (low == MAP_FAILED) return false;
    char* stack = static_cast<char*>(low) + page;
    if (mprotect(stack, search_stack_size, PROT_READ | PROT_WRITE) != 0 || getcontext(&body_context) != 0) {
        munmap(low, bytes);
        return false;
    }
    // The one thread takes the signals that end the run, as it runs the
    // search: its mask stays as it is.
    const Call call{body, data, nullptr};
    switched_call = &call;
    body_context.uc_stack.ss_sp = stack;
    body_context.uc_stack.ss_size = search_stack_size;
    body_context.uc_link = &caller_context;
    makecontext(&body_context, switched_body, 0);
    const bool switched = swapcontext(&caller_context, &body_context) == 0;
    switched_call = nullptr;
    munmap(low, bytes);
    return switched;
}

#endif

int run_on_search_stack(int argc, char** argv) {
    RunArgs args{argc, argv, exit_done};
    if (!on_search_stack(run_body, &args)) {
        // Without a thread of its own the run goes on the main stack, but
        // only when that holds as much as the search's stack would.
        if (!main_stack_holds(search_stack_size)) {
            print_banner();
            fatal(exit_memory, text_no_search_stack, search_stack_size >> 10);
        }
        run_body(&args);
    }
    std::fflush(stdout);
    return args.code;
}
