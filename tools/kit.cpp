// The kit's program part: messages, the fatal path, the end, the stop flag,
// the command line, numbers, and the clean-up table behind them.
#include "kit.h"

#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

#include "kit_cleanup.h"
#include "version.h"

namespace kit {

namespace {

// Set once by run, before the handlers are installed. on_ending_signal, finish and usage_hint read
// through it without a test for null, so it has to be set before any of them can need it.
const Program* program = nullptr;
// Holds the signal's number rather than a plain yes, so that finish can later end the process by
// that same signal. The handler writes it in one step, hence the type.
volatile std::sig_atomic_t stop_signal = 0;

using cleanup::ending_signals;

// With polls_stop the first signal only leaves its number here and the program goes on. The second
// finds the number set and goes to end_by_signal, which does not return.
extern "C" void on_ending_signal(int sig) {
    // A second signal, or a program that does not poll: the end now.
    if (stop_signal != 0 || !program->polls_stop) end_by_signal(sig);
    stop_signal = sig;
}

void catch_ending_signals() {
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    // The ending signals are blocked while the handler runs, so one of them cannot break into the
    // clean-up that another has begun.
    for (const int sig : ending_signals) sigaddset(&action.sa_mask, sig);
    // No SA_RESTART: a read or a wait that a signal interrupts returns, so
    // that the program sees the flag.
    for (const int sig : ending_signals) sigaction(sig, &action, nullptr);
    // A write past a file size limit fails with EFBIG instead of ending the
    // process.
    signal(SIGXFSZ, SIG_IGN);
}

// Goes round stdio after flushing it, so text already buffered there keeps its place. A short
// write goes on from where it stopped. Any error but EINTR drops the rest, as there is nowhere
// left to report it.
void write_stderr(const std::string& text) {
    std::fflush(stderr);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

std::string usage_hint() {
    if (program->usage_hint != nullptr) return program->usage_hint;
    return std::string("(") + program->name + " --help shows the options)\n";
}

}  // namespace

// ---------------------------------------------------------------------------
// The program

int run(const Program& p, const std::function<Exit()>& body) {
    // Must come before catch_ending_signals, because a signal may arrive as soon as the handler is
    // in place and the handler reads program.
    program = &p;
    catch_ending_signals();
    Exit code = Exit::internal;
    try {
        code = body();
    } catch (const std::bad_alloc&) {
        fail(Exit::trouble, "out of memory");
    } catch (const std::length_error&) {
        // Standard containers throw length_error when asked for more than they can ever hold, so
        // it counts as a lack of memory. Both this and bad_alloc derive from std::exception and
        // must be caught before it, or they would end as Exit::internal.
        fail(Exit::trouble, "out of memory");
    } catch (const std::exception& e) {
        fail(Exit::internal, std::string("internal fault: ") + e.what());
    }
    return finish(code);
}

// The fallback serves messages written before run has set the program.
const char* name() { return program != nullptr ? program->name : "souko"; }

void say(const std::string& what) { write_stderr(std::string(name()) + ": " + what + "\n"); }

// The copy into a string matters: strerror may reuse its buffer at the next call.
std::string error_text(int error) { return std::strerror(error); }

void say_cannot(const char* verb, const std::string& path, const std::string& why) {
    say(std::string("cannot ") + verb + " " + path + ": " + why);
}

void usage_error(const std::string& what) {
    // An empty what leaves out the message line and prints the hint alone.
    write_stderr((what.empty() ? std::string() : std::string(name()) + ": " + what + "\n") + usage_hint());
    cleanup::run_all();
    std::exit(static_cast<int>(Exit::trouble));
}

void fail(Exit code, const std::string& what) {
    say(what);
    // std::exit does not destroy objects still on the stack, so their destructors cannot be relied
    // on to end children or remove files. The table does that here instead.
    cleanup::run_all();
    std::fflush(stdout);
    std::exit(static_cast<int>(code));
}

int finish(Exit code) {
    // A stop is looked at before the output is checked: unless stop_by_code is set, it outranks
    // both the body's code and a failed flush.
    if (const int sig = stopping(); sig != 0 && !program->stop_by_code) {
        std::fflush(stdout);  // what the program printed before it stopped
        end_by_signal(sig);
    }
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (!flushed || std::ferror(stdout)) {
        // ferror may tell of an earlier failed write while this flush succeeds. errno is then
        // still the 0 set above, and EIO stands in for the lost reason.
        say("cannot write to standard output: " + error_text(error != 0 ? error : EIO));
        cleanup::run_all();
        return static_cast<int>(Exit::trouble);
    }
    return static_cast<int>(code);
}

// ---------------------------------------------------------------------------
// The stop flag

int stopping() { return stop_signal; }

// The clean-up comes first, since nothing runs after the default action. The signal must then be
// unblocked: called from the handler, it is still masked, and raise would only leave it pending.
void end_by_signal(int sig) {
    cleanup::run_all();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
    // Reached only when the raised signal did not end the process. The code follows the shell's
    // custom: SIGTERM, 15, gives 143.
    _exit(128 + sig);
}

// ---------------------------------------------------------------------------
// The command line

namespace {

// The scan tests 1, 'h', this code, ':' and '?' before it looks in by_code, so an Option with one
// of these as its short name would never reach on_option as itself.
constexpr int version_code = 255;
/// The code of an option without a short name: past every character.
constexpr int long_only = 256;

}  // namespace

std::vector<std::string> parse_command_line(int argc, char** argv, std::initializer_list<Option> options,
                                            const std::function<void(const Given&)>& on_option,
                                            const std::function<void(const std::string&)>& on_unknown) {
    // "-": the other words come back in their place, whatever
    // POSIXLY_CORRECT says; ":": a missing value is told apart.
    std::string shorts = "-:h";
    std::vector<::option> longs{{"help", no_argument, nullptr, 'h'},
                                {"version", no_argument, nullptr, version_code}};
    // Maps each code that getopt_long returns to its Option. The pointers lead into the caller's
    // list, which lives until this call returns.
    std::vector<const Option*> by_code(long_only + options.size(), nullptr);
    int index = 0;
    for (const Option& o : options) {
        // The cast keeps a character above 127 from becoming a negative index. index counts
        // options with a short name too, so codes never repeat: a long-only option in third place
        // gets 256 + 2 = 258.
        const int code = o.short_name != 0 ? static_cast<unsigned char>(o.short_name) : long_only + index;
        by_code[code] = &o;
        // An option 'j' with a value adds "j:", one without adds "j".
        if (o.short_name != 0) shorts += std::string(1, o.short_name) + (o.takes_value ? ":" : "");
        if (o.long_name != nullptr)
            longs.push_back({o.long_name, o.takes_value ? required_argument : no_argument, nullptr, code});
        ++index;
    }
    longs.push_back({nullptr, 0, nullptr, 0});
    const auto unknown = [&](const std::string& word) {
        if (on_unknown)
            on_unknown(word);
        else
            usage_error("unknown option " + word);
    };
    const auto spelled = [&](const Option& o, bool long_form) {
        return long_form ? std::string("--") + o.long_name : std::string("-") + o.short_name;
    };

    std::vector<std::string> operands;
    opterr = 0;
    optind = 0;  // the whole scan again, for a second command line in one process
    for (;;) {
        int long_index = -1;
        const int c = getopt_long(argc, argv, shorts.c_str(), longs.data(), &long_index);
        if (c == -1) break;
        const char* word = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        if (c == 1) {
            operands.emplace_back(optarg);
        } else if (c == 'h') {
            std::fputs(program->help, stdout);
            std::exit(finish(Exit::success));
        } else if (c == version_code) {
            std::printf("%s %s\n", name(), tools::version);
            std::exit(finish(Exit::success));
        } else if (c == ':') {
            // A value missing at the end of the line: the word is the option.
            const Option& o = *by_code[optopt];
            // The option's full long name is reported even if the user abbreviated it, and the
            // null value tells on_option that it is missing.
            on_option({o.id, spelled(o, std::strncmp(word, "--", 2) == 0), nullptr});
        } else if (c == '?') {
            // An unknown short option has no code of ours; a known one here
            // is a long form given a value it does not take.
            const bool ours = optopt > 0 && optopt < static_cast<int>(by_code.size()) &&
                              (by_code[optopt] != nullptr || optopt == 'h' || optopt == version_code);
            // optopt is 0 for an unknown long option, where the whole word is shown. For an
            // unknown short one only its letter is: in "-vx" with x unknown, the report is "-x".
            unknown(optopt == 0 || ours ? std::string(word) : std::string("-") + static_cast<char>(optopt));
        } else {
            const Option& o = *by_code[c];
            on_option({o.id, spelled(o, long_index >= 0), o.takes_value ? optarg : nullptr});
        }
    }
    // The scan stops at "--", and what follows it is taken as operands, even words that begin with
    // a dash.
    for (; optind < argc; ++optind) operands.emplace_back(argv[optind]);
    return operands;
}

// from_chars skips no blanks and takes no leading '+'. It stops at the first character that does
// not fit, so "12x" fails the test on end. value is left alone on failure.
bool parse_int(std::string_view text, int low, int high, int& value) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || v < low || v > high) return false;
    value = v;
    return true;
}

// from_chars also reads "inf" and "nan", which the isfinite test turns away.
bool parse_real(std::string_view text, double& value) {
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

bool parse_size(std::string_view text, std::size_t low, std::size_t high, std::size_t& bytes) {
    double unit = 1;
    if (!text.empty()) {
        // Clearing bit 0x20 turns a small letter into its capital, so 'k' is found as 'K'.
        const std::size_t k = std::string_view("KMG").find(static_cast<char>(text.back() & ~0x20));
        if (k != std::string_view::npos) {
            // The place in "KMG" gives the power: M is at 1, so 1 shifted by 20, or 1048576.
            unit = static_cast<double>(std::size_t{1} << (10 * (k + 1)));
            text.remove_suffix(1);
        }
    }
    double value = 0;
    // The limits are tested before the fraction is cut off: "1.5K" gives 1536, while "0.5" with a
    // low of 1 is refused rather than rounded to 0. A product that overflows to infinity fails the
    // upper test.
    if (!parse_real(text, value) || !(value * unit >= static_cast<double>(low)) ||
        !(value * unit <= static_cast<double>(high)))
        return false;
    bytes = static_cast<std::size_t>(value * unit);
    return true;
}

// ---------------------------------------------------------------------------
// The clean-up table

namespace cleanup {

namespace {

// The keeper in kit_child.cpp has a table of 1100 groups too. Raise both together, or it will not
// note the groups past its own end.
constexpr int group_slots = 1100;
constexpr int path_slots = 64;
constexpr std::size_t path_max = 4096;

/// A process group; 0 when the entry is free.
volatile pid_t groups[group_slots];

// The kind decides how run_all removes an entry: a temp_file by name alone, a made_file only while
// it is still the same inode, a folder with all its contents.
enum Kind : int { free_slot, temp_file, made_file, folder };

// Paths are stored in place at a fixed size, so that the clean-up can read them in a signal
// handler without allocating.
struct PathEntry {
    volatile std::sig_atomic_t kind = free_slot;
    int folder_fd = -1;
    dev_t dev = 0;
    ino_t ino = 0;
    char path[path_max] = {};
};
PathEntry paths[path_slots];

int take_path(Kind kind, const char* path, int folder_fd, dev_t dev, ino_t ino) {
    // The ending zero needs room as well: 4095 characters fit, 4096 are refused.
    if (std::strlen(path) >= path_max) return -1;
    for (int k = 0; k < path_slots; ++k) {
        PathEntry& e = paths[k];
        if (e.kind != free_slot) continue;
        e.folder_fd = folder_fd;
        e.dev = dev;
        e.ino = ino;
        std::strcpy(e.path, path);
        // kind is written last, and the fence keeps the compiler from moving the other writes past
        // it. A handler that interrupts here sees either a free entry or a complete one.
        std::atomic_signal_fence(std::memory_order_seq_cst);
        e.kind = kind;
        return k;
    }
    return -1;
}

void free_path(int entry) {
    // A -1 from a full table may be passed back without harm.
    if (entry >= 0 && entry < path_slots) paths[entry].kind = free_slot;
}

/// The head of a record of getdents64; its name follows it.
struct DirentHead {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
};

}  // namespace

// Returns -1 when the table is full. Child::start then kills the new child and reports EAGAIN.
int add_group(pid_t pid) {
    for (int k = 0; k < group_slots; ++k) {
        if (groups[k] != 0) continue;
        groups[k] = pid;
        return k;
    }
    return -1;
}

// Call this before the child is reaped, as Child::reap does: afterwards its number may belong to
// another process, and run_all would kill that one's group.
void remove_group(int entry) {
    if (entry >= 0 && entry < group_slots) groups[entry] = 0;
}

// The name is looked up in folder_fd at clean-up time, so that descriptor must stay open until the
// entry is removed.
int add_file(int folder_fd, const char* name, bool made, dev_t dev, ino_t ino) {
    return take_path(made ? made_file : temp_file, name, folder_fd, dev, ino);
}

void remove_file(int entry) { free_path(entry); }

int add_folder(const char* path) { return take_path(folder, path, AT_FDCWD, 0, 0); }

void remove_folder(int entry) { free_path(entry); }

void remove_tree_at(int parent_fd, const char* name, int depth) {
    // A link, a file or an empty folder goes at once.
    if (unlinkat(parent_fd, name, 0) == 0 || unlinkat(parent_fd, name, AT_REMOVEDIR) == 0) return;
    // Each level holds a descriptor and a 4 KiB buffer on the stack, so the depth is bounded.
    // Whatever lies deeper stays, and so do the folders above it.
    if (depth > 32) return;
    const int fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // getdents64 straight from the kernel: no allocation, callable from a
    // signal handler.
    alignas(DirentHead) char buf[4096];
    long n = 0;
    while ((n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0) {
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const DirentHead*>(buf + at);
            // The name starts right after d_type, at byte 19. sizeof(DirentHead) would be wrong
            // here, as it counts padding at the end.
            const char* entry = buf + at + offsetof(DirentHead, d_type) + 1;
            at += d->d_reclen;
            if (std::strcmp(entry, ".") != 0 && std::strcmp(entry, "..") != 0)
                remove_tree_at(fd, entry, depth + 1);
        }
    }
    close(fd);
    unlinkat(parent_fd, name, AT_REMOVEDIR);
}

void run_all() {
    // All groups are killed before any is waited for, so they end side by side. The waits come
    // before the removals, so that no child still writes into a folder being removed.
    for (int k = 0; k < group_slots; ++k)
        if (const pid_t pid = groups[k]; pid > 0) ::kill(-pid, SIGKILL);
    for (int k = 0; k < group_slots; ++k) {
        const pid_t pid = groups[k];
        if (pid <= 0) continue;
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        // Cleared so that a later run_all does not signal a number that has since gone to another
        // process.
        groups[k] = 0;
    }
    for (int pass = 0; pass < 2; ++pass) {
        // Files first: a temporary file may stand in a folder of the run.
        for (PathEntry& e : paths) {
            const int kind = e.kind;
            if (pass == 0 && kind == temp_file) {
                unlinkat(e.folder_fd, e.path, 0);
            } else if (pass == 0 && kind == made_file) {
                struct stat st {};
                // The name may by now stand for a file that someone else put there. It is removed
                // only if device and inode are those noted when it was made.
                if (fstatat(e.folder_fd, e.path, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == e.dev &&
                    st.st_ino == e.ino)
                    unlinkat(e.folder_fd, e.path, 0);
            } else if (pass == 1 && kind == folder) {
                remove_tree_at(AT_FDCWD, e.path, 0);
            } else {
                // Skips the assignment below, so a folder met in the first pass keeps its kind for
                // the second.
                continue;
            }
            e.kind = free_slot;
        }
    }
}

}  // namespace cleanup

}  // namespace kit
