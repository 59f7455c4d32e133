// The ways the process ends: the exit codes of the program, the one routine
// that ends the process on a fatal path, and the clean-ups of a signal that
// ends it. At the bottom, below every folder whose routines may end the run.
#pragma once

#include <signal.h>

/// Exit codes of the whole program.
enum ExitCode : int {
    exit_done = 0,     ///< the search ended, whatever its outcome
    exit_files = 1,    ///< puzzle or trace file cannot be opened, analysis failed
    exit_puzzle = 2,   ///< puzzle file refused, or the box-configuration table full
    exit_data = 3,     ///< a cell code out of range met by the box phase of a flood
    exit_options = 4,  ///< command line refused
    exit_memory = 5,   ///< a block, the node file or one of its nodes failed
};

/// Ends the process with its exit code. Output still buffered reaches the
/// console. Every fatal path ends here, after printing its message.
[[noreturn]] void exit_run(int code);

/// What `exit_run` throws instead of ending the process in a build for the
/// fuzz targets, which must survive every refusal.
struct RunExit {
    int code;
};

// ---------------------------------------------------------------------------
// Ending signals

/// The signals a clean-up is for, among those whose default action ends the
/// process.
enum class EndingSignals {
    /// Those sent to end the run, the program being sound: SIGHUP, SIGINT,
    /// SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2, SIGXCPU,
    /// SIGVTALRM and SIGPROF.
    sent,
    /// Those, and the ones a fault of the program raises (SIGILL, SIGABRT,
    /// SIGBUS, SIGFPE, SIGSEGV, SIGSYS), and SIGXFSZ.
    all,
};

/// Has cleanup run when a signal of which arrives: the handler runs every
/// clean-up for the signal, the one added last first, and then raises the
/// signal again with its default action, so that the process still ends by
/// it. A signal that is ignored, or that has a handler of someone else's (a
/// sanitizer's, say), is left as it is. cleanup may make async-signal-safe
/// calls only; adding it again does nothing.
void at_ending_signal(void (*cleanup)(), EndingSignals which);

/// Blocks the sent ending signals in the calling thread, old receiving the
/// mask before, so that they reach the thread that runs the search and is
/// the one that changes what the clean-ups look at.
void block_sent_signals(sigset_t* old);

/// Raises sig again with its default action, from its own handler: the
/// disposition goes back to the default (the handler's is kept in ours when
/// given) and sig is let through in this thread. When the default action
/// returns (a stop that is continued), sig is blocked again and the handler
/// put back.
void raise_with_default(int sig, struct sigaction* ours);
