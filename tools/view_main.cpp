// souko-view: shows the solver's console on a UTF-8 terminal.
//
//   souko -d1 | souko-view
//
// Reads the console's Shift JIS (code page 932, where 0x5C is the backslash)
// from standard input and writes it as UTF-8 to standard output, one write
// for every read, so that each drawing appears as soon as the solver has
// printed it. A character split between two reads is joined; a byte that is
// no character shows as U+FFFD.
//
// On a terminal the escape sequences pass unchanged: the view clears the
// screen first, follows where the solver draws, and when the input ends puts
// the cursor below the picture at the start of a line, so that the shell's
// prompt comes after it. Anywhere else (a log, a pipe) it writes plain
// lines: a cursor move starts a new line indented to its column, and no
// escape sequence is written.
#include <fcntl.h>
#include <iconv.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "kit.h"
#include "screen.h"

namespace {

constexpr char usage_text[] =
    "usage: souko -d1 | souko-view [--terminal | --plain]\n"
    "\n"
    "Shows the solver's console, Shift JIS, on a UTF-8 terminal: reads standard\n"
    "input and writes it as UTF-8 to standard output as it comes. On a terminal\n"
    "it clears the screen first and ends with the cursor below the picture, on a\n"
    "line of its own. Elsewhere (a log, a pipe) it writes plain lines: every\n"
    "cursor move starts a new line, indented to its column, and no escape\n"
    "sequence is written.\n"
    "\n"
    "      --terminal  write for a terminal, whatever standard output is\n"
    "      --plain     write plain lines, whatever standard output is\n"
    "  -h, --help      show this text\n"
    "      --version   show the version\n";

constexpr std::size_t chunk = 4096;
constexpr char replacement[] = "\xef\xbf\xbd";
/// Clears the screen and puts the cursor at its top-left corner.
constexpr std::string_view clear_screen = "\x1b[H\x1b[2J";

/// Ctrl-C or another ending signal ends the solver too: what it printed is
/// still shown, and the cursor still goes below the picture.
const kit::Program program{"souko-view", usage_text, nullptr, true};

/// Why the output failed; 0 while it has not.
int write_error = 0;

/// Writes all of n bytes; false when the output is gone.
bool write_all(const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(STDOUT_FILENO, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            write_error = w < 0 ? errno : EIO;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

bool write_all(std::string_view s) { return write_all(s.data(), s.size()); }

/// Shift JIS in, UTF-8 out, in one write a call.
class Converter {
public:
    explicit Converter(iconv_t cd) : cd_(cd) {}

    /// Converts and writes bytes; the first half of a character at their
    /// end waits for the next call. False when the output is gone.
    bool put(std::string_view bytes) {
        in_.append(bytes);
        char* ip = in_.data();
        std::size_t left = in_.size();
        std::string out;
        char buf[3 * chunk];
        while (left > 0) {
            char* op = buf;
            std::size_t room = sizeof buf;
            const std::size_t r = iconv(cd_, &ip, &left, &op, &room);
            const int error = errno;
            out.append(buf, static_cast<std::size_t>(op - buf));
            if (r != static_cast<std::size_t>(-1)) break;
            if (error == E2BIG) continue;
            if (error == EINVAL) break;  // the first half of a character: kept for the next call
            // No character: shown as the replacement, and skipped.
            out += replacement;
            ++ip;
            --left;
        }
        in_.erase(0, in_.size() - left);
        return write_all(out);
    }

    /// The input has ended: a half character left is no character.
    bool finish() {
        const bool ok = in_.empty() || write_all(replacement, 3);
        in_.clear();
        return ok;
    }

private:
    iconv_t cd_;
    std::string in_;
};

}  // namespace

kit::Exit view(int argc, char** argv) {
    int terminal = -1;  // unknown until standard output is asked
    const std::vector<std::string> words =
        kit::parse_command_line(argc, argv, {{"terminal", 0, false, 1}, {"plain", 0, false, 0}},
                                [&terminal](const kit::Given& g) { terminal = g.id; });
    if (!words.empty()) kit::usage_error("unknown option " + words[0]);
    if (terminal < 0) terminal = isatty(STDOUT_FILENO);

    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "SHIFT_JIS");
    if (cd == reinterpret_cast<iconv_t>(-1))
        kit::fail(kit::Exit::shortfall, "this C library cannot convert Shift JIS");

    winsize ws{};
    const bool sized = ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0;
    tools::ScreenTracker screen(sized ? ws.ws_row : 24, sized ? ws.ws_col : 80);
    tools::PlainLines plain;
    Converter utf8(cd);
    bool out_open = !terminal || write_all(clear_screen);

    static char in[chunk];
    bool draining = false;
    while (out_open) {
        if (kit::stopping() != 0 && !draining) {
            // After a signal, take what is there without waiting, then end.
            fcntl(STDIN_FILENO, F_SETFL, fcntl(STDIN_FILENO, F_GETFL) | O_NONBLOCK);
            draining = true;
        }
        const ssize_t n = read(STDIN_FILENO, in, sizeof in);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::string_view bytes(in, static_cast<std::size_t>(n));
        if (terminal) {
            screen.feed(bytes);
            out_open = utf8.put(bytes);
        } else {
            plain.feed(bytes);
            out_open = utf8.put(plain.take());
        }
    }
    if (out_open) {
        if (!terminal) {
            plain.finish();
            out_open = utf8.put(plain.take());
        }
        if (out_open) out_open = utf8.finish();
        if (out_open && terminal) {
            screen.end();
            write_all(screen.below_picture());
        }
    }
    iconv_close(cd);
    // An output that is gone because of a signal ends by that signal.
    if (write_error != 0 && kit::stopping() == 0)
        kit::fail(kit::Exit::trouble, "cannot write to standard output: " + kit::error_text(write_error));
    return kit::Exit::success;
}

int main(int argc, char** argv) {
    return kit::run(program, [&] { return view(argc, argv); });
}
