// Shared test support: fresh temporary directories, runs of the built
// program, an independent conversion of console texts, fixture boards and a
// replay of trace files that shares no code with the solver.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "replay.h"

/// Skips the test when the shared puzzle collections are not beside the
/// checkout (SOUKO_PUZZLES, set by the build).
#define REQUIRE_SHARED_PUZZLES() \
    if (!std::filesystem::is_directory(SOUKO_PUZZLES)) GTEST_SKIP() << "no shared puzzles in " SOUKO_PUZZLES

namespace test {

/// A fresh directory under the system's temporary directory, removed with
/// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    /// path() + "/" + name
    std::string file(std::string_view name) const;
    void write(std::string_view name, std::string_view bytes) const;
    std::string read(std::string_view name) const;
    bool exists(std::string_view name) const;

private:
    std::string path_;
};

/// Reads a whole file; fails the test when it cannot.
std::string read_file(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);

/// What a run of a program left behind.
struct RunResult {
    std::string out;  ///< every byte written to standard output
    std::string err;  ///< every byte written to standard error
    int code = -1;    ///< exit code, or 128 + signal number
};

/// Path of the built solver.
std::string souko_path();

/// Runs program with args (argv[0] is program) in directory dir, with
/// input on standard input, and waits for it.
RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, std::string_view input = {});
/// The same, after prepare has run in the child just before the program
/// starts (its standard streams already on the pipes): to set limits, an
/// affinity, a terminal, another descriptor and the like.
RunResult run_program_prepared(const std::string& program, const std::vector<std::string>& args,
                               const std::string& dir, const std::function<void()>& prepare,
                               std::string_view input = {});
/// Runs the solver in dir with args.
RunResult run_souko(const std::string& dir, const std::vector<std::string>& args = {},
                    std::string_view input = {});
/// Runs the solver in dir with args, its files limited to file_bytes each
/// (RLIMIT_FSIZE). SIGXFSZ keeps its default action, which ends the process:
/// the solver itself has to make a write past the limit fail or come up
/// short as on a full disk.
RunResult run_souko_file_limit(const std::string& dir, const std::vector<std::string>& args, long file_bytes);
/// Runs the solver in dir with args after prepare has run in the child, just
/// before the program starts: to set limits, change user and the like.
RunResult run_souko_prepared(const std::string& dir, const std::vector<std::string>& args,
                             const std::function<void()>& prepare, std::string_view input = {});

/// True while the process pid runs: not gone, and not ended and waiting to
/// be reaped.
bool process_alive(pid_t pid);

/// In a child about to start a program: every signal back to its default
/// action and none blocked, as a shell with job control starts a job,
/// whatever the test program was started with (a background job of a
/// script ignores SIGINT, nohup ignores SIGHUP). Async-signal-safe.
void default_signals();

/// A solver run started in the background, its standard input open (fed
/// by type) and its standard output and error collected by finish; or a
/// run of another program, given by its path.
class Job {
public:
    Job(const std::string& dir, const std::vector<std::string>& args,
        const std::function<void()>& prepare = {}, const std::string& program = {});
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    pid_t pid() const { return pid_; }
    /// Writes bytes to the job's standard input.
    void type(std::string_view bytes);
    /// Reads standard output until it holds text; false when the output ends
    /// first.
    bool read_until(std::string_view text);
    /// Reads standard output until done holds for all of it so far.
    bool read_until(const std::function<bool(const std::string&)>& done);
    /// True while the job has not ended.
    bool running();
    /// Stops the job (SIGSTOP) and waits until it stands still; it keeps
    /// its files and locks meanwhile. False when it ended first.
    bool pause();
    /// Lets a paused job go on (SIGCONT).
    void resume() const;
    /// Sends sig to the job.
    void signal(int sig) const;
    /// Closes standard input, reads everything to the end and waits.
    RunResult finish();

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1, err_ = -1;
    RunResult result_;
    bool ended_ = false;
    int status_ = 0;
};

/// Runs body in a forked child of this test program, its standard output
/// and error captured; the child ends with exit code 0 when body returns.
/// For routines that end the process. file_bytes >= 0 limits the child's
/// files, with SIGXFSZ ignored as the solver ignores it; input is fed to its
/// standard input.
RunResult run_forked(const std::function<void()>& body, long file_bytes = -1, std::string_view input = {});

/// Limits the address space of this process to what it has now and extra
/// bytes more (RLIMIT_AS), so that a block beyond cannot be had. For the body
/// of run_forked; the sanitizers' shadow memory does not run under it.
void limit_address_space(std::size_t extra);

/// The Shift JIS bytes of a UTF-8 text, converted by the C library's iconv
/// at test time, independently of the program's own message tables.
std::string sjis(std::string_view utf8);

/// The banner the program prints first, in Shift JIS.
std::string banner();

/// Puzzle file text (9 lines of 14 digits, CR LF) from rows drawn in the
/// common notation: '#' wall, ' ' or '-' floor, '.' goal, '$' box, '*' box
/// on goal, '@' man, '+' man on goal. Rows shorter than 14 are filled with
/// wall; missing rows are wall.
std::string puzzle_text(std::initializer_list<std::string_view> rows);

/// Loads rows (as for puzzle_text) into the board through the program's own
/// reader, and runs the dead-square analysis and the numbering when analyse.
/// Fails the test when the reader refuses them.
void load_board(std::initializer_list<std::string_view> rows, bool analyse = true);

/// Puts the program's shared state back to its start-up values, releasing
/// the search blocks and closing the node file.
void reset_state();

/// Takes the search blocks and creates the node file in dir, as the run
/// does before the search (after load_board).
void prepare_search(const std::string& dir);

}  // namespace test
