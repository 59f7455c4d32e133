// The companion kit: what every companion program does, done one way.
//
//   - the program: its name, its exit codes, its messages, its one fatal
//     path and its end, which fails when standard output could not be
//     written;
//   - the command line: options through getopt_long, numbers through
//     std::from_chars;
//   - the stop flag: the ending signals, caught once;
//   - children: posix_spawn, each in a process group and a folder of its
//     own, with its limits, and one wait; none outlives the program;
//   - files: temporary folders, and an output file written beside its
//     target, synced and renamed over it, refused when it is one of the
//     run's inputs, in use by another run, or planted by another user.
//
// A program is a Program and a body: main is `return kit::run(program,
// [&] { ... return kit::Exit::success; });`.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kit {

// ---------------------------------------------------------------------------
// The program

/// Exit codes, the same in every companion.
enum class Exit : int {
    success = 0,    ///< everything asked for was done
    shortfall = 1,  ///< the run went through, but not all came out: a level skipped, a solution refused, a
                    ///< puzzle not solved
    trouble = 2,    ///< a bad command line, a file that cannot be read or written, memory or another limit
    internal = 3,   ///< a fault of the program itself
};

struct Program {
    const char* name;  ///< the first word of every message: "souko-batch"
    const char* help;  ///< what --help prints
    /// What a usage error ends with; null for "(<name> --help shows the options)".
    const char* usage_hint = nullptr;
    /// False: an ending signal ends the program at once, after the kit's
    /// clean-up (its children killed, its temporary files and folders
    /// removed). True: it only raises the stop flag, and the program asks
    /// `stopping()` where it can stop cleanly; a second signal ends it at once.
    bool polls_stop = false;
    /// With polls_stop: a stop ends the program with the exit code that its
    /// body returns, for a program whose exit codes tell that it stopped;
    /// not by the signal.
    bool stop_by_code = false;
};

/// Runs body as program: SIGXFSZ ignored (a write past a file size limit
/// fails like one on a full disk), the ending signals caught, an allocation
/// that fails turned into "out of memory" and Exit::trouble, and the end
/// through `finish`. Returns what main returns.
int run(const Program& program, const std::function<Exit()>& body);

/// The running program's name.
const char* name();

/// Writes "<name>: what" and a line end to standard error.
void say(const std::string& what);

/// The text of an errno value.
std::string error_text(int error);

/// Writes "<name>: cannot <verb> <path>: why", as a file that cannot be
/// read or written is told.
void say_cannot(const char* verb, const std::string& path, const std::string& why);

/// Ends the program with a bad command line: "<name>: what", then the
/// program's usage hint, on standard error; Exit::trouble.
[[noreturn]] void usage_error(const std::string& what);

/// The one fatal path: "<name>: what" on standard error, the kit's
/// clean-up, and the exit code.
[[noreturn]] void fail(Exit code, const std::string& what);

/// The end of a run: standard output flushed and closed; when any of it
/// could not be written, "<name>: cannot write to standard output: ..." and
/// Exit::trouble instead of code. A stop asked for ends by its signal
/// (unless the program has stop_by_code).
int finish(Exit code);

// ---------------------------------------------------------------------------
// The stop flag

/// The ending signal that asked the program to stop, 0 while none has:
/// SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2,
/// SIGXCPU, SIGVTALRM, SIGPROF.
int stopping();

/// The kit's clean-up, then the end by sig, as its default action ends a
/// process (for a program that polls the stop flag).
[[noreturn]] void end_by_signal(int sig);

// ---------------------------------------------------------------------------
// The command line

/// An option of the command line. -h, --help and --version are every
/// program's and need no entry.
struct Option {
    const char* long_name;  ///< without the "--"; null for none
    char short_name;        ///< 0 for none
    bool takes_value;
    int id;  ///< what the parser hands back
};

/// One option as given.
struct Given {
    int id = 0;
    std::string name;             ///< as written: "-j" or "--jobs" (whole, when abbreviated)
    const char* value = nullptr;  ///< its value; null when it takes one and none was given
};

/// Reads the command line through getopt_long: options anywhere, "--" ends
/// them, a long option may be abbreviated while that is unambiguous and
/// may take its value after '='. Every option goes to on_option in the order
/// given; --help and --version print and end the program at once. An unknown
/// option goes to on_unknown with the word, by default the usage error
/// "unknown option <word>". Returns the other words in order.
std::vector<std::string> parse_command_line(int argc, char** argv, std::initializer_list<Option> options,
                                            const std::function<void(const Given&)>& on_option,
                                            const std::function<void(const std::string&)>& on_unknown = {});

/// A whole decimal number, all of text, from low to high.
bool parse_int(std::string_view text, int low, int high, int& value);

/// A decimal number with an optional fraction and exponent, all of text,
/// finite.
bool parse_real(std::string_view text, double& value);

/// A size in bytes, from low to high: a number as parse_real reads it, then
/// K, M or G (either case) for KiB, MiB or GiB, or nothing for bytes.
bool parse_size(std::string_view text, std::size_t low, std::size_t high, std::size_t& bytes);

// ---------------------------------------------------------------------------
// Files

/// Notes path as an input of the run: an output that is the same file
/// (the same device and inode, whatever the name) is refused. A path that
/// cannot be looked at is passed over.
void note_input(const std::string& path);

/// An output file of the run. A regular file (or a new one) is written to a
/// temporary file beside it, which is synced and renamed over it by commit:
/// until then the target is what it was, and a failure leaves it so. From
/// open on it is locked for this run. A device, a pipe or a terminal, and
/// every name of a descriptor (/dev/stdout, /dev/fd/N), is written directly
/// and never removed. Nothing is removed that the output did not make: when
/// it is not committed (a failure, a signal), its temporary file goes, and
/// the target too when the output made it.
///
/// Refused: a target that is one of the run's inputs or another output of
/// it, that another run holds, or a folder; and, in a folder that users
/// other than this one and root can write to, a link, and a file that is
/// not this user's alone.
class Output {
public:
    /// What open does when the target exists.
    enum class Existing { replace, keep };

    Output() = default;
    ~Output();
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    /// Claims path for this run. With Existing::keep a name there (a link
    /// too) is left alone and the open fails with EEXIST. False with why().
    bool open(const std::string& path, Existing existing = Existing::replace);
    /// Appends bytes to what commit puts in place (a device: writes them).
    /// After a failure every call fails with the same why().
    bool write(std::string_view bytes);
    /// Puts what was written in place of the target. False with why(); the
    /// target is then as it was.
    bool commit();
    /// Puts what was written in place of the target as commit does, and
    /// keeps the target claimed: the new file holds the lock before it takes
    /// the name, and the next write begins the next whole version (commit
    /// with nothing written since keeps the last). For a file that a long
    /// run brings up to date as it goes. False with why(); the target is
    /// then the last version put in place.
    bool checkpoint();

    const std::string& path() const { return path_; }
    /// Written straight to a device, a pipe or a descriptor as it stands,
    /// not put in place.
    bool direct() const { return direct_; }
    /// Why open, write or commit failed.
    const std::string& why() const { return why_; }
    /// The errno value of the failure; 0 for a refusal of the kit's own.
    int error() const { return error_; }

private:
    bool refuse(const std::string& why);
    bool failed(int error);
    bool stale();
    void abandon();
    void release();

    std::string path_, why_;
    int error_ = 0;
    bool direct_ = false;           ///< written straight to fd_
    bool made_ = false;             ///< the target was made by this output
    bool done_ = false;             ///< committed or abandoned
    bool held_ = false;             ///< among the outputs the run holds
    bool checkpointed_ = false;     ///< a version is in place; commit with nothing new keeps it
    int folder_ = -1;               ///< the target's folder
    int fd_ = -1;                   ///< the target: locked, or the device written
    int temp_ = -1;                 ///< the temporary file, once written to
    std::string name_, temp_name_;  ///< names in folder_
    int slot_ = -1;                 ///< the made target in the clean-up table
    int temp_slot_ = -1;            ///< the temporary file there
};

/// Writes bytes to path as one Output. False with why.
bool write_file(const std::string& path, std::string_view bytes, std::string& why,
                Output::Existing existing = Output::Existing::replace);

/// Makes the folder path and its missing parents, like mkdir -p, following
/// no link that stands in a folder others can write to. False with why.
bool make_folders(const std::string& path, std::string& why);

/// Reads a whole regular file of at most max_bytes, following no link at
/// its last name and never waiting on a FIFO. False with why.
bool read_regular(const std::string& path, std::size_t max_bytes, std::string& bytes, std::string& why);

/// A fresh folder of this run under $TMPDIR (else /tmp), removed with
/// everything in it when the object goes, at the fatal path and at an
/// ending signal. Links in it are removed, never followed.
class TempFolder {
public:
    TempFolder() = default;
    ~TempFolder() { remove(); }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    /// Makes <temp>/<prefix>-XXXXXX. False with why.
    bool make(const char* prefix, std::string& why);
    /// Makes a folder inside: path()/<prefix>-XXXXXX, removed with it. Its
    /// path, or empty with why.
    std::string make_inside(const char* prefix, std::string& why) const;
    const std::string& path() const { return path_; }
    void remove();

private:
    std::string path_;
    int slot_ = -1;
};

/// Writes a scratch file in a folder of this run: created new, never
/// through a link, not synced. False with errno set.
bool write_scratch(const std::string& path, std::string_view bytes);

/// Removes the folder path and everything in it, following no link; what
/// it cannot remove stays.
void remove_tree(const std::string& path);

// ---------------------------------------------------------------------------
// Children

/// What a child runs and where.
struct ChildSetup {
    std::string program;            ///< its path; argv[0] is the same
    std::vector<std::string> args;  ///< after argv[0]
    std::string dir;                ///< its working folder
    std::string out = "/dev/null";  ///< standard output, a file in dir (or a path); made or cut
    std::string err;                ///< standard error likewise; empty: with standard output
    /// CPU time limit in seconds (RLIMIT_CPU), 0 for none: SIGXCPU at the
    /// limit, the child killed cpu_grace seconds later.
    int cpu_seconds = 0;
    int cpu_grace = 1;
};

/// How a child ended.
struct Ended {
    int code = -1;   ///< its exit status, or 128 + the signal that ended it
    int signal = 0;  ///< that signal, 0 when it exited
    double user_seconds = 0, system_seconds = 0;
    double cpu_seconds = 0;  ///< the two together
    long peak_kib = 0;       ///< its largest resident set
};

/// A child process: posix_spawn in a process group of its own, in its
/// folder, standard input from /dev/null, every signal at its default action
/// and none blocked. While it runs, the kit kills its group at the fatal
/// path and at an ending signal, and an object that goes kills and waits for
/// it: no child outlives the program.
class Child {
public:
    Child() = default;
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    /// False with errno's value in error when it cannot be started.
    bool start(const ChildSetup& setup, int& error);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    /// True once the child has ended (then `ended()` tells how); never waits.
    bool poll();
    /// Waits until the child ends.
    const Ended& wait();
    /// SIGKILL to its whole group.
    void kill();
    const Ended& ended() const { return ended_; }

private:
    bool reap(bool block);

    pid_t pid_ = -1;
    int slot_ = -1;
    Ended ended_;
};

/// Runs setup to its end. False with error when it cannot start.
bool run_child(const ChildSetup& setup, Ended& ended, int& error);

/// Starts a keeper of this program's children and of folder: a process of
/// its own that, when the program ends in any way, SIGKILL included, kills
/// every child's group still running and removes the folder. False with why.
bool keep_after_end(const TempFolder& folder, std::string& why);

}  // namespace kit
