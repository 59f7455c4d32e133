// The solver on a real pseudo-terminal: keys taken during the search, the
// mode-3 wait on typed lines, and the terminal's settings given back after
// the run, on Ctrl-C and other ending signals, after a fatal exit and while
// stopped by Ctrl-Z.
//
// The solver runs as a job of a small keeper process, which plays the
// shell: it makes a session on the terminal, starts the solver in a process
// group of its own in the foreground, and reports each stop, continuation
// and end of it through a pipe. The test types on the master side and reads
// all that the terminal shows there.
//
// To know exactly which push a key reaches, the test holds the solver in
// the middle of a push: in mode 1 every push prints its step count, so once
// the test has typed the stop character (Ctrl-S) the solver waits inside the
// write of the next one. The test then reads all that came before, types
// the keys, waits until the terminal holds them and types the start
// character (Ctrl-Q): the push under way ends as it began, and every later
// push takes one key.
//
// Nothing here depends on how soon the terminal acts on a typed character.
// The master side is in packet mode, so the terminal itself tells when its
// output stops, starts or is flushed by a signal character. Until a control
// character has taken effect the test reads none of the output: the solver
// can then print no more than the terminal holds (some 20 KB), far less than
// the 600 KB its search prints in mode 1, so it is still searching when the
// character acts. And the output is read a piece at a time, the condition
// waited for asked after each piece: reading on while the solver prints
// could take the whole run in one go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "machine.h"
#include "support.h"

namespace {

using Clock = std::chrono::steady_clock;
/// Generous: a sanitized build on a busy machine is slow.
constexpr auto patience = std::chrono::seconds(120);

/// What the keeper reports about its job.
struct Report {
    enum Kind : int { started, stopped, continued, ended } kind = ended;
    int value = 0;       ///< started: the job's pid; stopped: the signal; ended: code or 128 + signal
    int status = 0;      ///< file status flags of the job's standard input
    f_owner_ex owner{};  ///< its owner
    int signal = 0;      ///< its signal for input (F_GETSIG)
};

/// The terminal's settings that a program may change, for comparing.
struct Settings {
    termios t{};
    bool operator==(const Settings& o) const {
        return t.c_iflag == o.t.c_iflag && t.c_oflag == o.t.c_oflag && t.c_cflag == o.t.c_cflag &&
               t.c_lflag == o.t.c_lflag && std::memcmp(t.c_cc, o.t.c_cc, sizeof t.c_cc) == 0;
    }
    bool keys() const {
        return (t.c_lflag & (ICANON | ECHO)) == 0 && t.c_cc[VMIN] == 0 && t.c_cc[VTIME] == 0;
    }
};

std::ostream& operator<<(std::ostream& os, const Settings& s) {
    return os << "iflag " << std::oct << s.t.c_iflag << " oflag " << s.t.c_oflag << " lflag " << s.t.c_lflag
              << std::dec << " min " << int(s.t.c_cc[VMIN]) << " time " << int(s.t.c_cc[VTIME]);
}

/// A program run as the foreground job of a fresh pseudo-terminal.
class TerminalJob {
public:
    TerminalJob(const std::string& dir, const std::vector<std::string>& argv) {
        // The tests ask test::pseudo_terminal_missing() first; a failure
        // here fails the test at once, and every wait below gives up at once.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
            return;
        }
        const std::string slave_name = ptsname(master_);
        // The test keeps the terminal open as well: for its settings, and so
        // that what the job printed can be read after the job is gone.
        slave_ = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        termios t{};
        tcgetattr(slave_, &t);
        // Settings of its own, so that a program that sets some defaults
        // instead of giving back what it found is caught.
        t.c_cc[VERASE] = 0x08;
        t.c_lflag &= static_cast<tcflag_t>(~ECHOCTL);
        t.c_cc[VMIN] = 3;
        t.c_cc[VTIME] = 2;
        tcsetattr(slave_, TCSANOW, &t);
        winsize ws{30, 100, 0, 0};
        ioctl(slave_, TIOCSWINSZ, &ws);
        before_ = settings();
        fcntl(master_, F_SETFL, O_NONBLOCK);
        int packet = 1;
        ioctl(master_, TIOCPKT, &packet);

        int report[2], err[2], go[2];
        if (pipe(report) != 0 || pipe(err) != 0 || pipe(go) != 0) {
            ADD_FAILURE() << "pipe";
            return;
        }
        ready_ = true;
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        const char* path = args[0];
        const char* where = dir.c_str();
        const char* name = slave_name.c_str();

        std::fflush(nullptr);
        keeper_ = fork();
        if (keeper_ == 0) {
            // The keeper: only async-signal-safe calls from here on.
            close(master_);
            close(slave_);
            close(report[0]);
            close(err[0]);
            setsid();
            const int tty = open(name, O_RDWR);
            if (tty < 0 || ioctl(tty, TIOCSCTTY, 0) != 0) _exit(120);
            const pid_t job = fork();
            if (job == 0) {
                test::default_signals();
                setpgid(0, 0);
                char c;
                close(go[1]);
                if (read(go[0], &c, 1) != 1) _exit(121);
                dup2(tty, 0);
                dup2(tty, 1);
                dup2(err[1], 2);
                close(tty);
                close(err[1]);
                close(go[0]);
                close(report[1]);
                if (chdir(where) != 0) _exit(122);
                execv(path, args.data());
                _exit(123);
            }
            setpgid(job, job);
            tcsetpgrp(tty, job);
            auto send = [&](Report::Kind kind, int value) {
                Report r;
                r.kind = kind;
                r.value = value;
                r.status = fcntl(tty, F_GETFL);
                fcntl(tty, F_GETOWN_EX, &r.owner);
                r.signal = fcntl(tty, F_GETSIG);
                if (write(report[1], &r, sizeof r) != sizeof r) _exit(124);
            };
            send(Report::started, job);
            if (write(go[1], "g", 1) != 1) _exit(125);
            for (;;) {
                int status = 0;
                if (waitpid(job, &status, WUNTRACED | WCONTINUED) < 0) _exit(126);
                if (WIFSTOPPED(status))
                    send(Report::stopped, WSTOPSIG(status));
                else if (WIFCONTINUED(status))
                    send(Report::continued, 0);
                else {
                    send(Report::ended, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
                    _exit(0);
                }
            }
        }
        close(report[1]);
        close(err[1]);
        close(go[0]);
        close(go[1]);
        report_ = report[0];
        err_ = err[0];
        fcntl(err_, F_SETFL, O_NONBLOCK);
        // Sent before the job runs: nothing to read meanwhile.
        const Report r = next_report(false);
        EXPECT_EQ(r.kind, Report::started);
        job_ = r.value;
        first_ = r;
    }

    ~TerminalJob() {
        if (job_ > 0 && !ended_) {
            kill(job_, SIGKILL);
            kill(job_, SIGCONT);
        }
        if (keeper_ > 0) waitpid(keeper_, nullptr, 0);
        for (const int fd : {master_, slave_, report_, err_})
            if (fd >= 0) close(fd);
    }

    TerminalJob(const TerminalJob&) = delete;
    TerminalJob& operator=(const TerminalJob&) = delete;

    /// Everything the terminal has shown so far.
    const std::string& out() const { return out_; }
    const Settings& before() const { return before_; }
    /// What the keeper saw of standard input before the job ran.
    const Report& first() const { return first_; }
    pid_t job() const { return job_; }

    Settings settings() const {
        Settings s;
        tcgetattr(slave_, &s.t);
        return s;
    }

    /// A thread of the job as /proc shows it: its state letter, then the
    /// system call it is in and that call's first argument.
    struct Thread {
        std::string id;
        char state = '?';
        long call = -1;
        std::string first;
    };

    /// Every thread of the job; its state is read before its system call.
    std::vector<Thread> threads() const {
        std::vector<Thread> all;
        std::error_code ec;
        for (const auto& task :
             std::filesystem::directory_iterator("/proc/" + std::to_string(job_) + "/task", ec)) {
            Thread t;
            t.id = task.path().filename().string();
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            if (const std::size_t close = line.rfind(')');
                close != std::string::npos && close + 2 < line.size())
                t.state = line[close + 2];
            std::ifstream call(task.path() / "syscall");
            call >> t.call >> t.first;
            all.push_back(t);
        }
        return all;
    }

    /// True when a thread of the job sleeps in a write to its standard
    /// output. Asked while the output is stopped, that write cannot end
    /// before the output starts again: a write that began before the stop
    /// and is still finishing is running, not sleeping, from the stop to its
    /// end, so a thread seen asleep first and in the write after is in a
    /// write that began after the stop.
    bool writing() const {
        for (const Thread& t : threads())
            if (t.state == 'S' && t.call == SYS_write && t.first == "0x1") return true;
        return false;
    }

    /// The threads of the job in a line, for a failure.
    std::string threads_shown() const {
        std::string line;
        for (const Thread& t : threads())
            line += t.id + ": " + t.state + " in " + std::to_string(t.call) + "(" + t.first + "); ";
        return line.empty() ? "none" : line;
    }

    /// Types bytes on the keyboard.
    void type(std::string_view bytes) {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    /// Types the control character c_cc[which] of the terminal's settings.
    void type_control(int which) { type(std::string(1, static_cast<char>(before_.t.c_cc[which]))); }

    /// Types bytes and waits until the terminal holds them for reading.
    void type_and_settle(std::string_view bytes) {
        type(bytes);
        until(
            [&] {
                int n = 0;
                return ioctl(slave_, FIONREAD, &n) == 0 && n >= static_cast<int>(bytes.size());
            },
            "typed bytes to reach the terminal");
    }

    /// Reads what the terminal shows until done holds, asked after every
    /// piece read; fails after `patience`.
    bool read_until(const std::function<bool(const std::string&)>& done, const char* what) {
        if (!ready_) return false;
        const auto end = Clock::now() + patience;
        while (!done(out_)) {
            if (Clock::now() > end) {
                ADD_FAILURE() << "timed out waiting for " << what;
                return false;
            }
            if (!read_some()) {
                pollfd p{master_, POLLIN, 0};
                poll(&p, 1, 50);
            }
        }
        return true;
    }

    /// Waits for a condition that does not show in the output. A piece of
    /// the output is read between two looks, so that a job that prints goes
    /// on, but never far.
    bool until(const std::function<bool()>& done, const char* what) {
        if (!ready_) return false;
        const auto end = Clock::now() + patience;
        while (!done()) {
            if (Clock::now() > end) {
                ADD_FAILURE() << "timed out waiting for " << what;
                return false;
            }
            read_some();
            usleep(1000);
        }
        return true;
    }

    /// Reads one piece of what the terminal shows, or one report of its
    /// flow; false when it had nothing.
    bool read_some() {
        char buf[65536];
        const ssize_t n = read(master_, buf, sizeof buf);
        if (n <= 0) return false;
        if (buf[0] == TIOCPKT_DATA)
            out_.append(buf + 1, static_cast<std::size_t>(n - 1));
        else
            flow_ |= static_cast<unsigned char>(buf[0]);
        return true;
    }

    /// Reads all that the terminal holds, for as long as the job prints: for
    /// a job that is held or ending.
    void drain() {
        while (read_some()) {
        }
    }

    /// Waits, reading none of the output, until the terminal reports a
    /// change of its flow in flags (TIOCPKT_STOP, TIOCPKT_FLUSHREAD and so
    /// on) that came after forget_flow(flags).
    bool flow_until(int flags, const char* what) {
        if (!ready_) return false;
        const auto end = Clock::now() + patience;
        while ((flow_ & flags) == 0) {
            if (Clock::now() > end) {
                ADD_FAILURE() << "timed out waiting for " << what;
                return false;
            }
            // A report of the flow is read before any output, one byte.
            pollfd p{master_, POLLPRI, 0};
            char report = 0;
            if (poll(&p, 1, 50) > 0 && (p.revents & POLLPRI) != 0 && read(master_, &report, 1) == 1)
                flow_ |= static_cast<unsigned char>(report);
        }
        return true;
    }

    void forget_flow(int flags) { flow_ &= static_cast<unsigned char>(~flags); }

    /// The keeper's next report. Unless output is false, the output is read
    /// meanwhile, a piece between two looks at the keeper's pipe, so that
    /// the job never blocks on a full terminal.
    Report next_report(bool output = true) {
        Report r;
        if (!ready_) {
            r.kind = Report::ended;
            r.value = -1;
            ended_ = true;
            return r;
        }
        std::size_t got = 0;
        const auto end = Clock::now() + patience;
        while (got < sizeof r) {
            if (Clock::now() > end) {
                ADD_FAILURE() << "no report from the keeper";
                r.kind = Report::ended;
                r.value = -1;
                return r;
            }
            pollfd p[2] = {{report_, POLLIN, 0}, {master_, POLLIN, 0}};
            poll(p, output ? 2 : 1, 50);
            if (output) read_some();
            if (p[0].revents != 0) {
                const ssize_t n = read(report_, reinterpret_cast<char*>(&r) + got, sizeof r - got);
                if (n <= 0) {
                    ADD_FAILURE() << "keeper gone";
                    r.kind = Report::ended;
                    r.value = -1;
                    return r;
                }
                got += static_cast<std::size_t>(n);
            }
        }
        if (r.kind == Report::ended) {
            ended_ = true;
            drain();
        }
        return r;
    }

    /// Types the stop character (Ctrl-S) and waits, reading none of the
    /// output, until the terminal has stopped its output.
    bool stop_output() {
        forget_flow(TIOCPKT_STOP);
        type_control(VSTOP);
        return flow_until(TIOCPKT_STOP, "the output to stop");
    }

    /// Holds the job inside the write of its next output (Ctrl-S) and
    /// reads all it printed before; returns the length of the output then.
    std::size_t hold() {
        if (!stop_output()) return out_.size();
        // Stopped: all the job printed before is read (a read that finds
        // nothing waits for what the terminal is still passing on), and it
        // prints nothing more.
        drain();
        if (!until([&] { return writing(); }, "the job to wait on its output"))
            ADD_FAILURE() << "the terminal's flow reports: " << int(flow_)
                          << "; the job's threads: " << threads_shown();
        drain();
        return out_.size();
    }

    /// Types the interrupt character (Ctrl-C) and waits, reading none of
    /// the output, until the terminal has sent the signal and flushed its
    /// queues.
    void interrupt() {
        forget_flow(TIOCPKT_FLUSHREAD);
        type_control(VINTR);
        flow_until(TIOCPKT_FLUSHREAD, "the interrupt to take effect");
    }

    /// Lets the held job go on (Ctrl-Q).
    void release() { type_control(VSTART); }

    /// Holds the job, types keys, waits until the terminal holds them and
    /// lets the job go on; returns where the output stood.
    std::size_t keys_while_held(std::string_view keys) {
        const std::size_t at = hold();
        type_and_settle(keys);
        release();
        return at;
    }

    /// Lets a stopped job go on (SIGCONT). Its output is not read until the
    /// keeper has seen it go on.
    void go_on() {
        kill(job_, SIGCONT);
        const Report r = next_report(false);
        EXPECT_EQ(r.kind, Report::continued);
    }

    /// Waits for the end of the job; its report.
    Report wait_end() {
        Report r;
        do r = next_report();
        while (r.kind != Report::ended);
        return r;
    }

    /// What the job wrote to its standard error.
    std::string err() const {
        std::string s;
        char buf[4096];
        ssize_t n;
        while ((n = read(err_, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
        return s;
    }

private:
    int master_ = -1, slave_ = -1, report_ = -1, err_ = -1;
    pid_t keeper_ = -1, job_ = -1;
    bool ready_ = false;  ///< the terminal and the pipes were had
    bool ended_ = false;
    /// The changes of flow that the terminal reported (TIOCPKT_*).
    unsigned char flow_ = 0;
    Settings before_;
    Report first_;
    std::string out_;
};

// ---------------------------------------------------------------------------
// Reading the screen output

/// One call of the display: the step-count line alone, or with the board.
struct Record {
    bool board = false;
    std::size_t begin = 0, end = 0;
    std::string gap;  ///< what the terminal showed between the last record and this one
    std::string rows[9];
};

/// Splits s from from on into display records, and the bytes between them;
/// leaves in rest what follows the last one. Unless the output is final, a
/// record that may still be growing at the end is left in rest.
std::vector<Record> records(std::string_view s, std::size_t from, std::string* rest = nullptr,
                            bool final = false) {
    std::vector<Record> list;
    const std::string_view head = "\x1b[6;0Hstep_mem_count : ";
    std::size_t pos = from;
    for (std::size_t at = s.find(head, pos); at != std::string_view::npos; at = s.find(head, pos)) {
        std::size_t p = at + head.size();
        const std::size_t digits = p;
        while (p < s.size() && s[p] >= '0' && s[p] <= '9') ++p;
        if (p == digits || s.substr(p, 4) != "    ") break;
        p += 4;
        Record r;
        r.begin = at;
        r.gap = std::string(s.substr(pos, at - pos));
        // The board, row by row; cut short when the bytes read so far end
        // inside it.
        std::size_t q = p;
        int row = 0;
        bool cut = false;
        for (; row < 9; ++row) {
            const std::string move = "\x1b[" + std::to_string(row + 10) + ";36H";
            const std::size_t need = move.size() + 14;
            if (q + need > s.size()) {
                cut = s.substr(q) == std::string_view(move).substr(0, s.size() - q) ||
                      (s.substr(q, move.size()) == move);
                break;
            }
            if (s.substr(q, move.size()) != move) break;
            r.rows[row] = std::string(s.substr(q + move.size(), 14));
            q += need;
        }
        if (!final && (cut || (row == 0 && p == s.size()))) break;
        if (row == 9) {
            r.board = true;
            p = q;
        }
        r.end = p;
        list.push_back(r);
        pos = p;
    }
    if (rest) *rest = std::string(s.substr(pos));
    return list;
}

std::size_t count_boards(const std::vector<Record>& list) {
    std::size_t n = 0;
    for (const auto& r : list) n += r.board;
    return n;
}

/// The text that the solved puzzle ends with: the success message and the
/// count of the solving push, line end as the terminal shows it.
bool ends_solved(const std::string& rest) {
    const std::string message =
        "\x1b[15;30H" + test::sjis("よくやった。　えらいぞ！！") + "\r\nstep_mem_count : ";
    if (rest.substr(0, message.size()) != message || rest.size() == message.size()) return false;
    return rest.find_first_not_of("0123456789", message.size()) == std::string::npos;
}

// ---------------------------------------------------------------------------

/// A Microban level that takes some 20,000 accepted pushes to solve.
const char* const long_puzzle = SOUKO_FIXTURES "/microban/microban-140.dat";

class Terminal : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PSEUDO_TERMINAL();
        puzzle = test::read_file(long_puzzle);
        dir.write("SOUKO.DAT", puzzle);
        // The walls and goals of the puzzle, by cell, for checking drawings.
        for (const char c : puzzle)
            if (c >= '0' && c <= '6') cells += c;
        ASSERT_EQ(cells.size(), 126u);
    }

    std::vector<std::string> souko(std::initializer_list<std::string> args = {}) const {
        std::vector<std::string> argv{test::souko_path()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

    /// Where the search starts: the end of the file-name line.
    std::size_t search_start(const std::string& out) const {
        const std::string line = test::sjis("入力ファイル : [SOUKO.DAT]　→　出力ファイル : [TRACE.DAT]");
        const std::size_t at = out.find(line);
        return at == std::string::npos ? at : at + line.size();
    }

    bool started(const std::string& out) const { return search_start(out) != std::string::npos; }

    /// Waits until the search has started and shown count step counts;
    /// returns where its output begins.
    std::size_t into_search(TerminalJob& job, std::size_t count) const {
        if (!job.read_until([&](const std::string& o) { return started(o); }, "the search")) return 0;
        const std::size_t start = search_start(job.out());
        job.read_until([&](const std::string& o) { return records(o, start).size() >= count; },
                       "step counts");
        return start;
    }

    /// The terminal's settings and the file status of standard input are as
    /// they were before the job; nothing went to stderr.
    static void expect_given_back(const TerminalJob& job, const Report& end) {
        EXPECT_EQ(job.settings(), job.before());
        EXPECT_EQ(end.status, job.first().status);
        EXPECT_EQ(end.owner.type, job.first().owner.type);
        EXPECT_EQ(end.owner.pid, job.first().owner.pid);
        EXPECT_EQ(end.signal, job.first().signal);
        EXPECT_EQ(job.err(), "");
    }

    /// A drawing shows the puzzle's walls where they are, goals only on
    /// goal cells, boxes on goal only on goal cells, and one man.
    void expect_sound(const Record& r) const {
        int men = 0;
        for (int cell = 0; cell < 126; ++cell) {
            const char g = r.rows[cell / 14][cell % 14];
            const char p = cells[cell];
            const bool goal = p == '1' || p == '3' || p == '6';
            EXPECT_EQ(g == '*', p == '4') << "cell " << cell;
            EXPECT_TRUE(goal || (g != '\xa5' && g != '+')) << "cell " << cell;
            EXPECT_NE(std::string(" \xa5O+*I@").find(g), std::string::npos) << "cell " << cell;
            men += g == 'I';
        }
        EXPECT_EQ(men, 1);
    }

    test::TempDir dir;
    std::string puzzle;
    std::string cells;
};

/// What the records that end after at are, in order: "S" for a step count
/// alone, "D" for a drawing.
std::string kinds_after(const std::vector<Record>& list, std::size_t at) {
    std::string k;
    for (const auto& r : list)
        if (r.end > at) k += r.board ? 'D' : 'S';
    return k;
}

TEST_F(Terminal, KeysTakeEffectAtTheNextPush) {
    TerminalJob job(dir.path(), souko({"-d"}));
    const std::size_t start = into_search(job, 3);

    // During the search keys are taken one by one, unechoed, never waiting.
    const std::size_t at = job.keys_while_held("2");
    EXPECT_TRUE(job.settings().keys()) << job.settings();
    ASSERT_TRUE(job.read_until([&](const std::string& o) { return count_boards(records(o, start)) >= 3; },
                               "drawings"));
    // The push that was held ends with its step count; every push after it
    // draws the step count and the board.
    const std::size_t at_zero = job.keys_while_held("0");
    const Report end = job.wait_end();
    EXPECT_EQ(end.value, 0);
    std::string rest;
    const auto list = records(job.out(), start, &rest, true);
    const std::string between =
        kinds_after(list, at).substr(0, kinds_after(list, at).size() - kinds_after(list, at_zero).size());
    EXPECT_EQ(between, "S" + std::string(between.size() - 1, 'D'));
    EXPECT_GE(between.size(), 4u);
    for (const auto& r : list) {
        EXPECT_EQ(r.gap, "");
        if (r.board) expect_sound(r);
    }
    // "0" stops all output: the held push still draws, then only the end
    // of the run is printed.
    EXPECT_EQ(kinds_after(list, at_zero), "D");
    EXPECT_TRUE(ends_solved(rest)) << testing::PrintToString(rest);

    EXPECT_EQ(job.first().status & O_ASYNC, 0);
    expect_given_back(job, end);
}

TEST_F(Terminal, KeysTypedTogetherAreTakenOneAPush) {
    struct Case {
        const char* keys;
        const char* kinds;  ///< the records from the held push on, up to 8
    };
    const Case cases[] = {
        // "0" silences the next push; "2" pressed in mode 0 draws the one
        // after it.
        {"02", "SDDDDDDD"},
        // Keys that are no mode change nothing, one a push; "0" at the
        // sixth push after the held one stops the output.
        {"q4 \nx0", "SSSSSS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.keys)));
        TerminalJob job(dir.path(), souko({"-d"}));
        const std::size_t start = into_search(job, 1);
        const std::size_t at = job.keys_while_held(c.keys);
        ASSERT_TRUE(job.read_until(
            [&](const std::string& o) {
                return kinds_after(records(o, start), at).size() >= 8 ||
                       o.find("\x1b[15;30H", at) != std::string::npos;
            },
            "pushes after the keys"));
        if (kinds_after(records(job.out(), start), at).find('D') != std::string::npos)
            job.keys_while_held("0");
        const Report end = job.wait_end();
        EXPECT_EQ(end.value, 0);
        std::string rest;
        const auto list = records(job.out(), start, &rest, true);
        EXPECT_EQ(kinds_after(list, at).substr(0, 8), c.kinds);
        for (const auto& r : list) EXPECT_EQ(r.gap, "");  // nothing echoed
        EXPECT_TRUE(ends_solved(rest)) << testing::PrintToString(rest);
        expect_given_back(job, end);
    }
}

TEST_F(Terminal, ModeThreeStepsPushByPushWithTypedLines) {
    TerminalJob job(dir.path(), souko({"-d2"}));
    const std::size_t start = into_search(job, 0);
    auto boards = [&] { return count_boards(records(job.out(), start)); };
    auto waiting = [&] { return job.settings() == job.before(); };

    // The first push draws and waits, the terminal as it was, so that the
    // typed line is echoed and can be edited. An empty line goes on.
    ASSERT_TRUE(job.read_until([&](const std::string&) { return boards() == 1; }, "the first drawing"));
    ASSERT_TRUE(job.until(waiting, "the wait"));
    job.type("\n");
    ASSERT_TRUE(job.read_until([&](const std::string&) { return boards() == 2; }, "the second drawing"));
    ASSERT_TRUE(job.until(waiting, "the second wait"));

    // A line with an erased character: "2", erase, "1", Enter gives "1";
    // the pushes after it show their step counts only.
    job.type("2\b1\n");
    ASSERT_TRUE(
        job.read_until([&](const std::string& o) { return records(o, start).size() >= 12; }, "step counts"));
    ASSERT_TRUE(job.until([&] { return job.settings().keys(); }, "keys again"));

    // "3" as a key: the next push draws and waits; that wait takes the line
    // end still buffered behind "1" and returns at once; the push after it
    // draws and waits for a line.
    job.type("3");
    ASSERT_TRUE(job.read_until([&](const std::string&) { return boards() == 4; }, "two more drawings"));
    ASSERT_TRUE(job.until(waiting, "the wait after the line end"));
    job.type("0\n");
    const Report end = job.wait_end();
    EXPECT_EQ(end.value, 0);

    // The whole output: drawing, the echoed line end, drawing, the echoed
    // line (the erase shown as backspace, space, backspace), step counts,
    // two drawings with nothing between them, the echoed "0", the end.
    std::string rest;
    const auto list = records(job.out(), start, &rest, true);
    ASSERT_GE(list.size(), 6u);
    EXPECT_EQ(count_boards(list), 4u);
    EXPECT_TRUE(list[0].board);
    EXPECT_TRUE(list[1].board);
    EXPECT_EQ(list[1].gap, "\r\n");
    EXPECT_FALSE(list[2].board);
    EXPECT_EQ(list[2].gap, "2\b \b1\r\n");
    for (std::size_t i = 3; i < list.size(); ++i) {
        EXPECT_EQ(list[i].board, i + 2 >= list.size()) << i;
        EXPECT_EQ(list[i].gap, "") << i;
    }
    ASSERT_EQ(rest.substr(0, 3), "0\r\n");
    EXPECT_TRUE(ends_solved(rest.substr(3))) << testing::PrintToString(rest);
    expect_given_back(job, end);
}

TEST_F(Terminal, EndingSignalsGiveTheTerminalBackAndStillEndTheProcess) {
    struct Case {
        const char* how;
        int signal;
        bool typed;
    };
    for (const Case c :
         {Case{"Ctrl-C", SIGINT, true}, Case{"SIGTERM", SIGTERM, false}, Case{"SIGHUP", SIGHUP, false}}) {
        SCOPED_TRACE(c.how);
        TerminalJob job(dir.path(), souko({"-d"}));
        into_search(job, 1);
        job.hold();
        EXPECT_TRUE(job.settings().keys());
        if (c.typed)
            job.type_control(VINTR);
        else
            kill(job.job(), c.signal);
        const Report end = job.wait_end();
        EXPECT_EQ(end.value, 128 + c.signal);
        expect_given_back(job, end);
        // The node file's clean-up ran as well: the nodes held in memory,
        // the root's first slot among them, reached the file.
        EXPECT_NE(dir.read("souko.tmp").find_first_not_of('\0'), std::string::npos);
    }
}

TEST_F(Terminal, CtrlZGivesTheTerminalBackWhileStopped) {
    TerminalJob job(dir.path(), souko({"-d"}));
    into_search(job, 1);
    job.hold();
    EXPECT_TRUE(job.settings().keys());
    job.type_control(VSUSP);
    const Report r = job.next_report();
    ASSERT_EQ(r.kind, Report::stopped);
    EXPECT_EQ(r.value, SIGTSTP);
    EXPECT_EQ(job.settings(), job.before());
    EXPECT_EQ(r.status, job.first().status);

    // Going on in the foreground lends it again; the run ends as usual.
    job.go_on();
    ASSERT_TRUE(job.until([&] { return job.settings().keys(); }, "the terminal lent again"));
    job.release();
    const Report end = job.wait_end();
    EXPECT_EQ(end.value, 0);
    expect_given_back(job, end);
}

TEST_F(Terminal, AFatalExitGivesTheTerminalBack) {
    REQUIRE_SHARED_PUZZLES();
    // This level fills the box-configuration table: exit code 2. In mode 0
    // nothing is shown before that message.
    dir.write("SOUKO.DAT", test::read_file(SOUKO_PUZZLES "/sokhard/sokhard-16.dat"));
    TerminalJob job(dir.path(), souko());
    ASSERT_TRUE(job.read_until([&](const std::string& o) { return started(o); }, "the search"));
    const Report end = job.wait_end();
    EXPECT_EQ(end.value, 2);
    EXPECT_EQ(job.out().substr(search_start(job.out())),
              "\r\n" + test::sjis("mem_item[]が溢れました。 仕様なのでこれ以上は無理です。") + "\r\n");
    expect_given_back(job, end);
}

// ---------------------------------------------------------------------------
// souko-view, the viewer for UTF-8 terminals

std::string view_path() {
    const std::string souko = test::souko_path();
    return souko.substr(0, souko.rfind('/') + 1) + "souko-view";
}

TEST(View, ConvertsAsItReadsAndJoinsASplitCharacter) {
    // For a terminal the bytes pass as they are, after the clearing of the
    // screen, and the cursor goes below row 6 at the end; as plain lines the
    // escape sequence goes and the space waits for the text after it.
    const struct {
        const char* mode;
        std::string shown, rest;
    } cases[] = {
        {"--terminal", "\x1b[H\x1b[2J\x1b[6;0Hstep ", "\u3042\uff65\\\ufffd!\x1b[6;1H\n"},
        {"--plain", "step", " \u3042\uff65\\\ufffd!\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        int in[2], out[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(out), 0);
        const std::string path = view_path();
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (const int fd : {in[0], in[1], out[0], out[1]}) close(fd);
            execl(path.c_str(), path.c_str(), c.mode, static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        auto read_for = [&](std::size_t n) {
            std::string got;
            char buf[256];
            while (got.size() < n) {
                pollfd p{out[0], POLLIN, 0};
                if (poll(&p, 1, 120000) <= 0) break;
                const ssize_t k = read(out[0], buf, sizeof buf);
                if (k <= 0) break;
                got.append(buf, static_cast<std::size_t>(k));
            }
            return got;
        };
        // The first read ends inside a character: what comes before it is out
        // at once, while the input stays open.
        const std::string first = "\x1b[6;0Hstep \x82";
        ASSERT_EQ(write(in[1], first.data(), first.size()), static_cast<ssize_t>(first.size()));
        EXPECT_EQ(read_for(c.shown.size()), c.shown);
        // Its second half, the half-width dot, a backslash and a byte that is no
        // character.
        const std::string second = "\xa0\xa5\\\xff!";
        ASSERT_EQ(write(in[1], second.data(), second.size()), static_cast<ssize_t>(second.size()));
        close(in[1]);
        EXPECT_EQ(read_for(1000), c.rest);
        close(out[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
}

/// The state letter (R, S, T...) and the parent of process pid; state 0 when
/// there is no such process.
std::pair<char, pid_t> process_state(pid_t pid, std::string* comm = nullptr) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const std::size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= line.size()) return {0, 0};
    if (comm) *comm = line.substr(open + 1, close - open - 1);
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    return {state, parent};
}

/// A child of parent whose command name is comm, or -1.
pid_t child_named(pid_t parent, std::string_view comm) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = std::stoi(name);
        std::string command;
        if (process_state(pid, &command).second == parent && command == comm) return pid;
    }
    return -1;
}

/// The screen's clearing, which souko-view writes first on a terminal.
const std::string clear_screen = "\x1b[H\x1b[2J";

TEST_F(Terminal, TheSearchSeenThroughTheViewer) {
    // The command line of the README: the solver's keys come from the
    // terminal, its output goes through souko-view.
    TerminalJob job(dir.path(), {"/bin/sh", "-c", "\"$0\" -d1 | \"$1\"", test::souko_path(), view_path()});
    const std::string names = "入力ファイル : [SOUKO.DAT]　→　出力ファイル : [TRACE.DAT]";
    ASSERT_TRUE(job.read_until([&](const std::string& o) { return o.find(names) != std::string::npos; },
                               "the file-name line"));
    // A drawing: the board's last row, its goals as the half-width dot.
    ASSERT_TRUE(job.read_until(
        [&](const std::string& o) { return o.find("\x1b[18;36H", o.find(names)) != o.npos; }, "a drawing"));
    EXPECT_NE(job.out().find("\uff65"), std::string::npos);
    // "0" silences the rest of the run. It must reach the terminal while the
    // solver still has it, its echo off: after the run the terminal would
    // echo it below the picture. So nothing is read until the terminal has
    // acted on a stop character typed behind it: meanwhile the solver can
    // print only what the terminal and the pipe hold, far less than its
    // run prints with -d1.
    job.type("0");
    ASSERT_TRUE(job.stop_output());
    job.release();
    const Report end = job.wait_end();
    EXPECT_EQ(end.value, 0);
    const std::string& out = job.out();
    // A cleared screen first, then the picture.
    EXPECT_EQ(out.substr(0, clear_screen.size()), clear_screen);
    EXPECT_EQ(out.substr(clear_screen.size(), 3 * 18), "倉庫番自動解析コンテスト用プログラム");
    EXPECT_NE(out.find("\x1b[15;30Hよくやった。　えらいぞ！！\r\nstep_mem_count : "), std::string::npos);
    // The lowest row with text is the file-name line's, row 23: the 18 lines
    // of -d are below the banner. The cursor ends on the row under it.
    EXPECT_TRUE(out.ends_with("\x1b[23;1H\r\n")) << testing::PrintToString(out.substr(out.size() - 40));
    expect_given_back(job, end);
}

TEST_F(Terminal, TheViewerEndsBelowThePictureOnALineOfItsOwn) {
    const struct {
        const char* what;
        const char* command;
        bool interrupt;
        int code;
        const char* end;
    } cases[] = {
        // The README's first command: the picture's lowest row is the
        // step count under the success message, row 16.
        {"no display", "\"$0\" | \"$1\"", false, 0, "\x1b[16;1H\r\n"},
        // Ctrl-C ends the solver and the viewer alike; the viewer still
        // shows what was printed and ends below it, then ends by the signal.
        {"Ctrl-C", "trap : INT; \"$0\" -d1 | \"$1\"", true, 128 + SIGINT, "\x1b[23;1H\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TerminalJob job(dir.path(), {"/bin/sh", "-c", c.command, test::souko_path(), view_path()});
        if (c.interrupt) {
            ASSERT_TRUE(job.read_until(
                [&](const std::string& o) { return o.find("\x1b[6;0Hstep") != o.npos; }, "a step count"));
            // The terminal echoes a typed Ctrl-C if its echo is on when it
            // acts on it. Lent to the solver, its echo is off until the
            // solver's handler of the signal gives the terminal's own
            // settings back, and that handler may run while the terminal is
            // still at work on the Ctrl-C: whether it shows would be chance.
            // So the solver stands still (SIGSTOP) until the terminal is done
            // with the Ctrl-C, which it is once it has stopped its output for
            // a stop character typed behind it.
            pid_t solver = -1;
            ASSERT_TRUE(
                job.until([&] { return (solver = child_named(job.job(), "souko")) > 0; }, "the solver"));
            kill(solver, SIGSTOP);
            ASSERT_TRUE(job.until([&] { return process_state(solver).first == 'T'; }, "the solver to stop"));
            job.interrupt();
            ASSERT_TRUE(job.stop_output());
            job.release();
            kill(solver, SIGCONT);
        }
        const Report end = job.wait_end();
        EXPECT_EQ(end.value, c.code);
        const std::string& out = job.out();
        EXPECT_EQ(out.substr(0, clear_screen.size()), clear_screen);
        EXPECT_TRUE(out.ends_with(c.end)) << testing::PrintToString(out.substr(out.size() - 40));
        expect_given_back(job, end);
    }
}

}  // namespace
