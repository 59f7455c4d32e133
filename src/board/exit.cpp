// The fatal exit and the ending signals.
#include "board/exit.h"

#include <pthread.h>

#include <array>
#include <cstdlib>

#ifdef SOUKO_EXIT_THROWS
[[noreturn]] void exit_run(int code) { throw RunExit{code}; }
#else
[[noreturn]] void exit_run(int code) { std::exit(code); }
#endif

namespace {

constexpr std::array<int, 11> sent_signals{SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM,
                                           SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};
constexpr std::array<int, 7> fault_signals{SIGILL, SIGABRT, SIGBUS, SIGFPE, SIGSEGV, SIGSYS, SIGXFSZ};

struct Cleanup {
    void (*run)();
    EndingSignals which;
};
/// The clean-ups, in the order they were added. Each is added before the
/// handlers that run it are installed, so a handler sees it whole.
std::array<Cleanup, 4> cleanups{};
volatile sig_atomic_t cleanup_count = 0;

/// Per signal: whether the handler below is installed for it, or the signal
/// was found ignored or handled by someone else and is left alone.
enum : unsigned char { signal_unknown, signal_ours, signal_left };
std::array<unsigned char, NSIG> signal_state{};

bool is_sent(int sig) {
    for (const int s : sent_signals)
        if (s == sig) return true;
    return false;
}

void on_ending(int sig) {
    const bool sent = is_sent(sig);
    for (int i = cleanup_count; i-- > 0;)
        if (sent || cleanups[static_cast<std::size_t>(i)].which == EndingSignals::all)
            cleanups[static_cast<std::size_t>(i)].run();
    raise_with_default(sig, nullptr);
}

void take(int sig) {
    if (signal_state[static_cast<std::size_t>(sig)] != signal_unknown) return;
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) {
        signal_state[static_cast<std::size_t>(sig)] = signal_left;
        return;
    }
    struct sigaction ours {};
    ours.sa_handler = on_ending;
    sigfillset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    sigaction(sig, &ours, nullptr);
    signal_state[static_cast<std::size_t>(sig)] = signal_ours;
}

}  // namespace

void at_ending_signal(void (*cleanup)(), EndingSignals which) {
    const int count = cleanup_count;
    bool known = false;
    for (int i = 0; i < count; ++i) known = known || cleanups[static_cast<std::size_t>(i)].run == cleanup;
    if (!known && count < static_cast<int>(cleanups.size())) {
        cleanups[static_cast<std::size_t>(count)] = {cleanup, which};
        cleanup_count = count + 1;
    }
    for (const int sig : sent_signals) take(sig);
    if (which == EndingSignals::all)
        for (const int sig : fault_signals) take(sig);
}

void block_sent_signals(sigset_t* old) {
    sigset_t sent;
    sigemptyset(&sent);
    for (const int sig : sent_signals) sigaddset(&sent, sig);
    pthread_sigmask(SIG_BLOCK, &sent, old);
}

void raise_with_default(int sig, struct sigaction* ours) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigaction(sig, &dfl, ours);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    pthread_sigmask(SIG_BLOCK, &only, nullptr);
    if (ours) sigaction(sig, ours, nullptr);
}
