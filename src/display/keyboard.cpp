// The keyboard layer on a POSIX terminal.
//
// When standard input is a terminal, the search lends it for its own use:
// non-canonical input without echo, VMIN 0 and VTIME 0, so that a read takes
// a waiting key and never waits, and O_ASYNC on standard input, so that the
// kernel signals every arrival of input. The signal only raises a flag; the
// key test of every accepted push reads that flag and nothing else, and a
// read is made only once the flag is up. The mode-3 wait gives the terminal
// its own settings back (canonical input with echo, so the typed line is
// echoed and can be edited) for the time of the read.
//
// The terminal gets its own settings back on every way out: at the end of
// the search, at process exit, on a terminating signal (then the signal is
// raised again with its default action, so the process still dies of it),
// and for the time of a stop by Ctrl-Z; it is lent again on continuing, when
// the process is then in the foreground.
//
// Standard input that is not a terminal never has a key waiting, and the
// mode-3 wait reads what it holds. Nothing here ever writes to stderr.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "board/exit.h"
#include "display/display.h"

namespace {

/// What the search wants from the terminal.
enum Want : int {
    want_nothing,  ///< its own settings (before and after the search)
    want_keys,     ///< keys one by one, unechoed, never waiting
    want_line,     ///< its own settings, for the line read of the mode-3 wait
};

/// The signal that tells of input. One whose default action is to ignore
/// it: the kernel sends it to the terminal's foreground process group for
/// a moment, until the owner is set to this process, and the other
/// programs of a pipeline must survive that.
#ifdef F_SETSIG
constexpr int input_signal = SIGURG;
#else
constexpr int input_signal = SIGIO;
#endif

/// Raised by the input signal; lowered by the key test once it has looked.
std::atomic<bool> key_flag{false};

// Everything below is shared between the search and the signal handlers,
// which may run on any thread. It is changed only under `tty_lock`, with
// every signal blocked in the thread that holds it, so a handler never
// interrupts its own thread's holder and waits only for another thread's.
std::atomic_flag tty_lock = ATOMIC_FLAG_INIT;
/// Standard input is a terminal and `display_begin` has run.
bool tty_known = false;
std::atomic<int> tty_want{want_nothing};
/// The terminal holds our settings (and O_ASYNC is set on standard input).
bool tty_lent = false;
/// The terminal's own settings and the file status of standard input, as
/// found when the terminal was last lent.
termios tty_own{};
termios tty_keys{};
int own_status = 0;
int own_signal = 0;
#ifdef F_SETOWN_EX
f_owner_ex own_owner{};
/// The thread of the search, which the input signal is sent to, so that it
/// sees the flag raised as soon as it runs again.
pid_t search_thread = 0;
#else
int own_owner = 0;
#endif

/// A held lock with every signal blocked in this thread. Handlers take the
/// lock with their signals already blocked by their sa_mask.
class Locked {
public:
    explicit Locked(bool block = true) : blocked_(block) {
        if (blocked_) {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, &old_);
        }
        while (tty_lock.test_and_set(std::memory_order_acquire)) {
        }
    }
    ~Locked() {
        tty_lock.clear(std::memory_order_release);
        if (blocked_) pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    bool blocked_;
    sigset_t old_{};
};

/// True unless another process group holds the terminal in the foreground:
/// the search never changes the settings of a terminal it runs behind.
bool in_foreground() {
    const pid_t group = tcgetpgrp(STDIN_FILENO);
    return group < 0 || group == getpgrp();
}

/// Gives standard input its own file status and, unless settings is
/// false, the terminal its own settings. Lock held.
void give_back(bool settings = true) {
    if (!tty_lent) return;
    if (settings) tcsetattr(STDIN_FILENO, TCSANOW, &tty_own);
    if (own_status >= 0) fcntl(STDIN_FILENO, F_SETFL, own_status);
#ifdef F_SETSIG
    fcntl(STDIN_FILENO, F_SETSIG, own_signal);
#endif
#ifdef F_SETOWN_EX
    fcntl(STDIN_FILENO, F_SETOWN_EX, &own_owner);
#else
    fcntl(STDIN_FILENO, F_SETOWN, own_owner);
#endif
    tty_lent = false;
}

/// Puts the terminal into the state that `tty_want` asks for. Lock held.
void apply() {
    const int want = tty_want.load();
    if (want == want_nothing || !tty_known) {
        give_back();
        return;
    }
    if (!in_foreground()) {
        // Behind another job (continued with bg after a stop that could not
        // be caught) the terminal belongs to the shell, which has set it as
        // it wants: it is left alone, and lent again in the foreground.
        give_back(false);
        return;
    }
    if (!tty_lent) {
        // Read the terminal's own settings anew: they may have been
        // changed while the process was stopped.
        if (tcgetattr(STDIN_FILENO, &tty_own) != 0) return;
        tty_keys = tty_own;
        tty_keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ECHONL));
        tty_keys.c_cc[VMIN] = 0;
        tty_keys.c_cc[VTIME] = 0;
        own_status = fcntl(STDIN_FILENO, F_GETFL);
#ifdef F_SETSIG
        own_signal = fcntl(STDIN_FILENO, F_GETSIG);
        fcntl(STDIN_FILENO, F_SETSIG, input_signal);
#endif
#ifdef F_SETOWN_EX
        fcntl(STDIN_FILENO, F_GETOWN_EX, &own_owner);
        const f_owner_ex ours{F_OWNER_TID, search_thread};
        // Turning O_ASYNC on makes the foreground process group the owner;
        // the owner is then set to the search's thread alone.
        if (own_status >= 0) fcntl(STDIN_FILENO, F_SETFL, own_status | O_ASYNC);
        fcntl(STDIN_FILENO, F_SETOWN_EX, &ours);
#else
        own_owner = fcntl(STDIN_FILENO, F_GETOWN);
        if (own_status >= 0) fcntl(STDIN_FILENO, F_SETFL, own_status | O_ASYNC);
        fcntl(STDIN_FILENO, F_SETOWN, getpid());
#endif
        tty_lent = true;
        // Keys typed before are looked at by the next key test.
        key_flag.store(true, std::memory_order_relaxed);
    }
    tcsetattr(STDIN_FILENO, TCSANOW, want == want_keys ? &tty_keys : &tty_own);
}

void on_input(int) { key_flag.store(true, std::memory_order_relaxed); }

void on_continue(int) {
    const int saved_errno = errno;
    {
        Locked held(false);
        apply();
    }
    // Keys typed while the process stood still are looked at.
    key_flag.store(true, std::memory_order_relaxed);
    errno = saved_errno;
}

void on_stop(int sig) {
    const int saved_errno = errno;
    {
        Locked held(false);
        give_back();
        // Stop with the default action; the lock stays held until the
        // process goes on, so the terminal is not lent again meanwhile.
        struct sigaction ours {};
        raise_with_default(sig, &ours);
        apply();
    }
    key_flag.store(true, std::memory_order_relaxed);
    errno = saved_errno;
}

/// The clean-up of a signal that ends the process: the terminal's own
/// settings back.
void give_back_at_ending() {
    tty_want.store(want_nothing);
    Locked held(false);
    give_back();
}

/// Installs handler for sig unless the signal is ignored or handled
/// already (by a sanitizer or a profiler, say).
void take_signal(int sig, void (*handler)(int)) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) return;
    struct sigaction ours {};
    ours.sa_handler = handler;
    sigfillset(&ours.sa_mask);
    ours.sa_flags = SA_RESTART;
    sigaction(sig, &ours, nullptr);
}

void set_want(int want) {
    tty_want.store(want);
    Locked held;
    apply();
}

void at_exit() { display_end(); }

/// Installs the handlers and lends the terminal, once, when standard input
/// is a terminal.
void lend_terminal() {
    if (tty_known || !isatty(STDIN_FILENO)) return;
    take_signal(input_signal, on_input);
    take_signal(SIGTSTP, on_stop);
    take_signal(SIGCONT, on_continue);
    at_ending_signal(give_back_at_ending, EndingSignals::all);
    static bool registered = false;
    if (!registered) registered = std::atexit(at_exit) == 0;
    {
        Locked held;
        tty_known = true;
#ifdef F_SETOWN_EX
        search_thread = gettid();
#endif
    }
    set_want(want_keys);
}

/// The key read ahead by the key test, or -1.
int key_ahead = -1;

/// The key test past the flag: one read, which never waits.
[[gnu::noinline]] bool look_for_key() {
    key_flag.store(false, std::memory_order_relaxed);
    unsigned char c = 0;
    ssize_t n = 0;
    {
        Locked held;
        if (tty_lent && tty_want.load() == want_keys) n = read(STDIN_FILENO, &c, 1);
    }
    if (n != 1) return false;
    key_ahead = c;
    // More keys may wait behind this one: they are looked for at the next
    // calls.
    key_flag.store(true, std::memory_order_relaxed);
    return true;
}

}  // namespace

void display_begin() {
    // Whatever was printed before the search is on the screen before it
    // starts, and the terminal is ready for keys by then.
    lend_terminal();
    std::fflush(stdout);
}

void display_end() {
    if (!tty_known) return;
    set_want(want_nothing);
    key_flag.store(false, std::memory_order_relaxed);
}

bool key_waiting() {
    if (key_ahead >= 0) return true;
    if (!key_flag.load(std::memory_order_relaxed)) return false;
    return look_for_key();
}

int key_read() {
    if (key_ahead < 0 && !key_waiting()) return EOF;
    const int c = key_ahead;
    key_ahead = -1;
    return c;
}

int wait_char() {
    std::fflush(stdout);
    if (!tty_known) return std::getchar();
    // On a terminal, an end of input typed at one wait does not end the
    // waits that follow.
    std::clearerr(stdin);
    set_want(want_line);
    const int c = std::getchar();
    set_want(want_keys);
    // Keys typed behind the line are looked for at the next call.
    key_flag.store(true, std::memory_order_relaxed);
    return c;
}

void display_clear() {
    // The handlers, installed once for the process, stay; they do nothing
    // while the terminal is not lent.
    display_end();
    key_ahead = -1;
    key_flag.store(false, std::memory_order_relaxed);
    display_mode = 0;
}
