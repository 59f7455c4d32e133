// The ways the process ends: the exit codes of the program, the one routine
// that ends the process on a fatal path, and the clean-ups of a signal that
// ends it. At the bottom, below every folder whose routines may end the run.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <type_traits>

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
/// console. Every fatal path ends here, through `fatal`.
[[noreturn]] void exit_run(int code);

// ---------------------------------------------------------------------------
// Messages checked against their arguments

/// What one argument of a message gives its conversion.
enum class TextArgument { text, number, unsigned_number, size, other };

template <typename T>
constexpr TextArgument text_argument_of() {
    using U = std::decay_t<T>;
    if constexpr (std::is_convertible_v<U, const char*>) {
        return TextArgument::text;
    } else if constexpr (std::is_same_v<U, std::size_t>) {
        return TextArgument::size;
    } else if constexpr (std::is_integral_v<U> && !std::is_same_v<U, bool>) {
        // As it reaches printf: promoted to int or unsigned int.
        if constexpr (std::is_same_v<decltype(+U{}), int>) return TextArgument::number;
        if constexpr (std::is_same_v<decltype(+U{}), unsigned>) return TextArgument::unsigned_number;
        return TextArgument::other;
    } else {
        return TextArgument::other;
    }
}

/// True when text takes exactly the arguments given, one per conversion and
/// in order: %s a text, %d and %c an int, %u an unsigned int, %zu a size.
/// Nothing else may follow a %.
constexpr bool text_fits(const char* text, std::initializer_list<TextArgument> arguments) {
    const TextArgument* next = arguments.begin();
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c != '%') continue;
        ++c;
        TextArgument wanted = TextArgument::other;
        if (*c == 's') {
            wanted = TextArgument::text;
        } else if (*c == 'd' || *c == 'c') {
            wanted = TextArgument::number;
        } else if (*c == 'u') {
            wanted = TextArgument::unsigned_number;
        } else if (c[0] == 'z' && c[1] == 'u') {
            wanted = TextArgument::size;
            ++c;
        } else {
            return false;
        }
        if (next == arguments.end() || *next != wanted) return false;
        ++next;
    }
    return next == arguments.end();
}

/// Stands where a message does not fit its arguments: being no constant
/// expression, it stops the compilation there.
void message_does_not_fit_its_arguments();

/// A message as it is printed with the arguments Args: made at compile time
/// from the message's text, which must fit them (`text_fits`); a message
/// that does not fit is refused by the compiler.
template <typename... Args>
struct Message {
    consteval Message(const char* t) : text(t) {
        if (!text_fits(t, {text_argument_of<Args>()...})) message_does_not_fit_its_arguments();
    }
    const char* text;
};

/// Prints a message to standard output with its arguments.
template <typename... Args>
void say(Message<std::type_identity_t<Args>...> message, Args... args) {
    if constexpr (sizeof...(Args) == 0)
        std::fputs(message.text, stdout);
    else
        std::printf(message.text, args...);
}

/// The fatal path: prints the message with its arguments and ends the
/// process with code.
template <typename... Args>
[[noreturn]] void fatal(ExitCode code, Message<std::type_identity_t<Args>...> message, Args... args) {
    say<Args...>(message, args...);
    exit_run(code);
}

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
