/*
 * Gives tests their files, child processes and boards. Whole runs go through run_child, which
 * forks, feeds the input and collects both outputs until they close; the run_ functions differ
 * only in what the child does before or instead of starting a program. Job splits the same work
 * into steps, so that a test can type, wait for output, pause or signal while the program runs,
 * and finish collects the result. The last functions turn drawn rows into puzzle text, load it
 * through the program's own reader and set up or release the shared search memory.
 */
#include "support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "board/board.h"
#include "deadlock/deadlock.h"
#include "memory/memory.h"
#include "run/run.h"
#include "search/search.h"

namespace test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "souko-test-XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern holds the real directory name afterwards.
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The overload with an error code does not throw when a file cannot be removed, as a
    // destructor must not.
    std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const { return path_ + "/" + std::string(name); }
void TempDir::write(std::string_view name, std::string_view bytes) const { write_file(file(name), bytes); }
std::string TempDir::read(std::string_view name) const { return read_file(file(name)); }
bool TempDir::exists(std::string_view name) const { return std::filesystem::exists(file(name)); }

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // A failure is reported to the test as well, since the empty string returned is also what
        // an empty file gives.
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::string souko_path() { return SOUKO_BIN; }

namespace {

/// Caps the size of every file the process writes. With ignore, a write
/// past the cap fails (or comes up short) instead of raising SIGXFSZ, as the
/// solver makes it for itself; otherwise SIGXFSZ has its default action.
void limit_file_size(long file_bytes, bool ignore) {
    // A negative size means no cap.
    if (file_bytes < 0) return;
    // Soft and hard limit are set alike, so an unprivileged program started afterwards cannot
    // raise the cap again.
    const rlimit limit{static_cast<rlim_t>(file_bytes), static_cast<rlim_t>(file_bytes)};
    setrlimit(RLIMIT_FSIZE, &limit);
    signal(SIGXFSZ, ignore ? SIG_IGN : SIG_DFL);
}

}  // namespace

bool process_alive(pid_t pid) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (f == nullptr) return false;
    char state = 0;
    const int read = std::fscanf(f, "%*d %*s %c", &state);
    std::fclose(f);
    // A zombie still has its entry in /proc but counts as ended. The skipped fields do not add to
    // fscanf's result, so 1 means that the state letter was read.
    return read == 1 && state != 'Z' && state != 'X';
}

// Ignored signals and the signal mask survive execv, so without this a program would inherit
// whatever the test program or its parent had set.
void default_signals() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    // SIGKILL and SIGSTOP refuse, as they always have their default.
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

/// Runs program with args: for the child of a fork, which it never leaves.
[[noreturn]] void exec_program(const std::string& program, const std::vector<std::string>& args) {
    // The pointers borrow the strings of args, which must stay alive until execv; the list has to
    // end with a null pointer.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv failed; 127 is the code a shell gives for a command it cannot find.
    _exit(127);
}

std::vector<std::string> souko_args(const std::vector<std::string>& args) {
    std::vector<std::string> argv{souko_path()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

/// Writes to a pipe whose reader may be gone already (a program that ends
/// without reading its input): the write fails with EPIPE instead of
/// ending the test program by SIGPIPE.
ssize_t write_to_pipe(int fd, const char* p, std::size_t n) {
    sigset_t pipe_signal, old;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    // While SIGPIPE is blocked, a failed write leaves it pending for this thread instead of
    // delivering it.
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    const ssize_t w = write(fd, p, n);
    const int error = errno;
    if (w < 0 && error == EPIPE) {
        const timespec now{0, 0};
        // Takes the pending SIGPIPE away without waiting; otherwise it would strike as soon as the
        // old mask is back.
        sigtimedwait(&pipe_signal, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    // The calls since the write may have changed errno, so the write's own value is put back for
    // the caller.
    errno = error;
    return w;
}

/// Forks, runs child (which must not return) with standard input, output and
/// error on pipes, feeds it input and collects what it writes.
RunResult run_child(const std::function<void()>& child, std::string_view input) {
    RunResult result;
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return result;
    }
    // Text still in stdio buffers would be copied by the fork and could be printed twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // The child must not keep in_pipe[1] in particular: holding a write end of its own input,
        // it would never read end of file.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        child();
        _exit(127);
    }
    // With the parent's copies of the write ends closed, the output pipes reach end of file once
    // the child side has let go of them.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    // A blocking write of a large input could stall here while the child stalls on a full output
    // pipe, each waiting for the other. Nonblocking, the write takes what fits and the loop goes
    // on reading.
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);

    std::size_t written = 0;
    // With no input the pipe is closed at once, so that the child reads end of file straight away.
    if (input.empty()) {
        close(in_pipe[1]);
        in_pipe[1] = -1;
    }
    bool out_open = true, err_open = true;
    char buf[65536];
    while (out_open || err_open) {
        // poll passes over a negative descriptor and leaves its revents at 0, which is how a
        // closed stream drops out of the loop.
        pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
        if (!out_open) fds[0].fd = -1;
        if (!err_open) fds[1].fd = -1;
        if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
        for (int k = 0; k < 2; ++k) {
            // A hang-up sets revents too, although only POLLIN was asked for; the read then
            // returns 0 and closes that stream.
            if (fds[k].revents == 0) continue;
            const ssize_t n = read(fds[k].fd, buf, sizeof buf);
            if (n <= 0) {
                (k == 0 ? out_open : err_open) = false;
            } else {
                (k == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            }
        }
        // This also fires when the reader is gone: the write fails with EPIPE and the rest of the
        // input is dropped.
        if (in_pipe[1] >= 0 && fds[2].revents != 0) {
            const ssize_t n = write_to_pipe(in_pipe[1], input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<std::size_t>(n);
            if (n < 0 || written == input.size()) {
                close(in_pipe[1]);
                in_pipe[1] = -1;
            }
        }
    }
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal gets 128 plus its number, as in a shell: SIGKILL, 9, gives 137.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

/// Runs program in dir with args, after prepare.
RunResult run_in(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
                 std::string_view input, const std::function<void()>& prepare) {
    return run_child(
        [&] {
            // Signals are reset before prepare runs, so a disposition that prepare sets lasts into
            // the program. A directory that cannot be entered gives exit code 126.
            default_signals();
            if (chdir(dir.c_str()) != 0) _exit(126);
            if (prepare) prepare();
            exec_program(program, args);
        },
        input);
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir, std::string_view input) {
    return run_in(program, args, dir, input, {});
}

RunResult run_program_prepared(const std::string& program, const std::vector<std::string>& args,
                               const std::string& dir, const std::function<void()>& prepare,
                               std::string_view input) {
    return run_in(program, args, dir, input, prepare);
}

RunResult run_forked(const std::function<void()>& body, long file_bytes, std::string_view input) {
    return run_child(
        [&] {
            limit_file_size(file_bytes, true);
            body();
            // _exit does not flush stdio, so what body printed is flushed first. It also keeps the
            // child from running the test program's exit handlers and from returning into the
            // tests.
            std::fflush(nullptr);
            _exit(0);
        },
        input);
}

RunResult run_souko(const std::string& dir, const std::vector<std::string>& args, std::string_view input) {
    return run_program(souko_path(), souko_args(args), dir, input);
}

RunResult run_souko_file_limit(const std::string& dir, const std::vector<std::string>& args,
                               long file_bytes) {
    // The cap is set in the child after its signals are reset; SIGXFSZ keeps its default action
    // until the program changes that itself.
    return run_in(souko_path(), souko_args(args), dir, {},
                  [file_bytes] { limit_file_size(file_bytes, false); });
}

RunResult run_souko_prepared(const std::string& dir, const std::vector<std::string>& args,
                             const std::function<void()>& prepare, std::string_view input) {
    return run_in(souko_path(), souko_args(args), dir, input, prepare);
}

Job::Job(const std::string& dir, const std::vector<std::string>& args, const std::function<void()>& prepare,
         const std::string& program) {
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    std::vector<std::string> argv = souko_args(args);
    // A given program takes the solver's place as argv[0], and the arguments stay the same.
    if (!program.empty()) argv[0] = program;
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        default_signals();
        if (chdir(dir.c_str()) != 0) _exit(126);
        if (prepare) prepare();
        exec_program(argv[0], argv);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    in_ = in_pipe[1];
    out_ = out_pipe[0];
    err_ = err_pipe[0];
    // Standard error is read when the job ends; a job that writes more than
    // a pipe holds there is a failure anyway.
    fcntl(err_, F_SETFL, O_NONBLOCK);
}

Job::~Job() {
    // SIGKILL ends even a paused job, and the wait reaps it so that no zombie stays behind. A job
    // already reaped is left alone, as its process id may belong to another process by now.
    if (pid_ > 0 && !ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {in_, out_, err_})
        if (fd >= 0) close(fd);
}

void Job::type(std::string_view bytes) {
    // The pipe is left blocking here, so a text larger than its free room waits until the job
    // reads.
    if (in_ < 0 || write_to_pipe(in_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        ADD_FAILURE() << "cannot type to the job";
}

bool Job::read_until(std::string_view text) {
    // Searches all output since the job started, so a text that has already appeared is found at
    // once, without waiting for a second one.
    return read_until([text](const std::string& out) { return out.find(text) != std::string::npos; });
}

bool Job::read_until(const std::function<bool(const std::string&)>& done) {
    char buf[65536];
    // The condition is tested before each read, so output gathered earlier can satisfy it without
    // blocking. False means that the output ended first.
    while (!done(result_.out)) {
        const ssize_t n = read(out_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        result_.out.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

bool Job::running() {
    if (ended_ || pid_ <= 0) return false;
    // A job found ended is reaped here, and its status can be fetched only once; status_ keeps it
    // for finish.
    ended_ = waitpid(pid_, &status_, WNOHANG) == pid_;
    return !ended_;
}

bool Job::pause() {
    if (ended_ || pid_ <= 0) return false;
    kill(pid_, SIGSTOP);
    int status = 0;
    pid_t got;
    // WUNTRACED makes the wait return when the job has stopped, so on true it is really standing
    // still. A job that ended first is reaped instead, and its status is recorded below.
    while ((got = waitpid(pid_, &status, WUNTRACED)) < 0 && errno == EINTR) {
    }
    if (got == pid_ && WIFSTOPPED(status)) return true;
    ended_ = got == pid_;
    status_ = status;
    return false;
}

void Job::resume() const {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

void Job::signal(int sig) const {
    if (pid_ > 0) kill(pid_, sig);
}

RunResult Job::finish() {
    // Closing the input lets a job that reads to end of file finish. A paused job must be resumed
    // first, or the read below waits for ever.
    if (in_ >= 0) close(in_);
    in_ = -1;
    char buf[65536];
    for (ssize_t n; (n = read(out_, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result_.out.append(buf, static_cast<std::size_t>(n));
    }
    // Output is drained before the wait, since a job blocked on a full pipe would never end.
    if (!ended_ && pid_ > 0) waitpid(pid_, &status_, 0);
    ended_ = true;
    // The descriptor is nonblocking, so this stops at end of file or when nothing more is there,
    // even if a process the job left behind still holds the pipe.
    for (ssize_t n; (n = read(err_, buf, sizeof buf)) > 0;)
        result_.err.append(buf, static_cast<std::size_t>(n));
    result_.code = WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    return result_;
}

void limit_address_space(std::size_t extra) {
    long pages = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    rlimit as{};
    getrlimit(RLIMIT_AS, &as);
    // The first field of statm is the present size in pages: 5000 pages of 4096 bytes and an extra
    // of 1048576 cap the process at 21528576 bytes. Only the soft limit changes.
    as.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + extra;
    setrlimit(RLIMIT_AS, &as);
}

std::string sjis(std::string_view utf8) {
    iconv_t cd = iconv_open("SHIFT_JIS", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        ADD_FAILURE() << "iconv_open: " << std::strerror(errno);
        return {};
    }
    // iconv moves the pointers and counts down the room left, so the result is cut to what was
    // used: one kana of 3 bytes gets 22 bytes of room, leaves 20 and yields 2.
    std::string in(utf8), out(utf8.size() * 2 + 16, '\0');
    char* inp = in.data();
    char* outp = out.data();
    std::size_t inleft = in.size(), outleft = out.size();
    if (iconv(cd, &inp, &inleft, &outp, &outleft) == static_cast<std::size_t>(-1))
        ADD_FAILURE() << "iconv cannot convert: " << utf8;
    iconv_close(cd);
    out.resize(out.size() - outleft);
    return out;
}

std::string banner() {
    return sjis(
        "倉庫番自動解析コンテスト用プログラム\n"
        "　　　「ポルカミ」 VerＴＶ放送第９話です。 ハイ☆　　　　Ｂｙ ぺぺろね\n\n\n");
}

std::string puzzle_text(std::initializer_list<std::string_view> rows) {
    std::string text;
    auto row = rows.begin();
    for (int r = 0; r < board_rows; ++r) {
        // Missing rows and short rows are filled up with walls, and anything beyond the board's
        // size is dropped. The row "#@ $." becomes 45021, then a 4 for each remaining column.
        std::string_view line = row != rows.end() ? *row++ : std::string_view{};
        for (int c = 0; c < board_cols; ++c) {
            const char ch = c < static_cast<int>(line.size()) ? line[c] : '#';
            switch (ch) {
            case '#':
                text += '4';
                break;
            case ' ':
            case '-':
            case '_':
                text += '0';
                break;
            case '.':
                text += '1';
                break;
            case '$':
                text += '2';
                break;
            case '*':
                text += '3';
                break;
            case '@':
                text += '5';
                break;
            case '+':
                text += '6';
                break;
            default:
                ADD_FAILURE() << "unknown cell character '" << ch << "'";
                text += '4';
            }
        }
        text += "\r\n";
    }
    return text;
}

void load_board(std::initializer_list<std::string_view> rows, bool analyse) {
    const std::string text = puzzle_text(rows);
    // The stream reads text in place, so text must outlive it; mode "rb" means that the buffer is
    // not written to despite the cast.
    std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    ASSERT_NE(f, nullptr);
    const PuzzleFault fault = load_puzzle(f);
    std::fclose(f);
    ASSERT_EQ(fault, PuzzleFault::none) << text;
    if (analyse) {
        // A failed ASSERT returns from this function only, so number_cells is not reached, but the
        // calling test goes on unless it checks for the failure.
        ASSERT_EQ(check_dead_point(), 0);
        number_cells();
    }
}

namespace {
// Owns the man trail's memory; man_mem only points into it after prepare_search.
Block<int16_t> test_man_mem;
}

void reset_state() {
    program_clear();
    test_man_mem.release();
}

void prepare_search(const std::string& dir) {
    // Each block must be had before the next step; the first failure leaves the function with the
    // later ones not taken.
    ASSERT_TRUE(item_mem_delmap.take(delmap_start_size));
    ASSERT_TRUE(test_man_mem.take(man_mem_room));
    man_mem = test_man_mem.get();
    ASSERT_TRUE(item_mem2.take(item_mem2_size));
    item_mem_setup((dir + "/").c_str());
}

}  // namespace test
