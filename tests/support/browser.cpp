/*
 * Starts a headless Chromium for the tests and drives one page of it over a pair of pipes in the
 * browser's JSON debugging protocol. The constructor forks the browser, opens a page and attaches
 * to it; open, eval, key, type and click then go through command and call, which write one message
 * ended by a zero byte and read until the answer with the same id comes. JSON is built and
 * searched as plain text by the helpers at the top, without a parser. Failures show up as test
 * failures and empty results, and once ok_ is false call refuses to send. The destructor ends the
 * browser and removes its profile.
 */
#include "browser.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "support.h"

namespace test {

namespace {

using Clock = std::chrono::steady_clock;

bool runnable(const std::string& path) { return !path.empty() && access(path.c_str(), X_OK) == 0; }

/// The program of that name on PATH, or empty.
std::string on_path(const std::string& name) {
    // A name with a slash is taken as a path and tested as it stands; PATH is not searched.
    if (name.find('/') != std::string::npos) return runnable(name) ? name : std::string{};
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    // The bound is inclusive so that an empty last entry counts as the current directory. For
    // "/bin:" the first round tries /bin and sets at to 5, which equals the size; the second finds
    // end == at and tries ".".
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > at ? dirs.substr(at, end - at) : ".";
        if (runnable(dir + "/" + name)) return dir + "/" + name;
        at = end + 1;
    }
    return {};
}

/// text as a JSON string literal.
std::string json_quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        // The test below uses the unsigned value because a plain char may be signed: the bytes of
        // a UTF-8 character would then be negative and pass for control characters. As it is, they
        // are copied unchanged.
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Appends one code point in UTF-8, with one to four bytes by its size. For 0x3042 the third case
// applies: 0xe0 | 3, 0x80 | 1, 0x80 | 2, that is e3 81 82.
void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xc0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xe0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (code & 0x3f));
    }
}

/// The value of the string field key ("key":"...") first found in a
/// message, or empty.
std::string string_field(const std::string& message, const std::string& key) {
    // The probe includes the opening quote of the value, and json_unquote has to start on that
    // quote, hence the - 1 below. A space around the colon or a value that isn't a string gives no
    // match.
    const std::string probe = "\"" + key + "\":\"";
    const std::size_t at = message.find(probe);
    return at == std::string::npos ? std::string{} : json_unquote(message, at + probe.size() - 1);
}

}  // namespace

// Decodes the JSON string whose opening quote stands at index at, and ignores what follows its
// closing quote. Without a quote there the result is empty; if the text ends early, it is what was
// decoded so far.
std::string json_unquote(std::string_view text, std::size_t at) {
    std::string out;
    if (at >= text.size() || text[at] != '"') return out;
    for (std::size_t i = at + 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') return out;
        if (c != '\\' || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const char e = text[++i];
        switch (e) {
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        case 'b':
            out += '\b';
            break;
        case 'f':
            out += '\f';
            break;
        case 'u': {
            // i stands on the 'u', so the four digits are i + 1 to i + 4.
            if (i + 4 >= text.size()) return out;
            unsigned code =
                static_cast<unsigned>(std::strtoul(std::string(text.substr(i + 1, 4)).c_str(), nullptr, 16));
            i += 4;
            if (code >= 0xd800 && code < 0xdc00 && i + 6 < text.size() && text[i + 1] == '\\' &&
                text[i + 2] == 'u') {
                const unsigned low = static_cast<unsigned>(
                    std::strtoul(std::string(text.substr(i + 3, 4)).c_str(), nullptr, 16));
                code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
                i += 6;
            }
            append_utf8(out, code);
            break;
        }
        default:
            out += e;  // '"', '\\', '/'
        }
    }
    return out;
}

std::string find_browser() {
    const char* named = std::getenv("SOUKO_BROWSER");
    // A browser named in the environment is the only candidate: if it can't be run, the result is
    // empty and the names below are not tried.
    if (named && *named) return on_path(named);
    for (const char* name : {"chromium-headless-shell", "chromium"}) {
        const std::string path = on_path(name);
        if (!path.empty()) return path;
    }
    return {};
}

// An early return leaves its reason in error_ and does not reach the line that sets ok_. The
// destructor copes with each of these stages, as it tests pid_, the pipe ends and the profile
// separately.
Browser::Browser() {
    const std::string program = find_browser();
    if (program.empty()) {
        error_ = "no browser found";
        return;
    }
    // mkdtemp replaces the X's in this very string, so pattern holds the real name afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "souko-browser-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return;
    }
    profile_ = pattern;
    int in[2], out[2];  // in: the browser reads commands; out: it writes answers
    // Close-on-exec keeps the original ends out of the browser. If it inherited the writing end of
    // its own command pipe, it would never see that pipe close.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        return;
    }
    // The flags that keep a headless browser from reaching for the network
    // and from asking anything at its first start; as root (these tests run
    // so) it starts only without its sandbox.
    std::vector<std::string> args{program,
                                  "--headless",
                                  "--disable-gpu",
                                  "--disable-quic",
                                  "--no-first-run",
                                  "--disable-background-networking",
                                  "--disable-component-update",
                                  "--disable-sync",
                                  "--disable-extensions",
                                  "--remote-debugging-pipe",
                                  "--window-size=1280,900",
                                  "--user-data-dir=" + profile_};
    if (geteuid() == 0) args.push_back("--no-sandbox");
    args.push_back("about:blank");
    // The pointers lead into the strings of args, which must not change from here until the exec.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        // A process group of its own lets the destructor reach the browser's helper processes too,
        // with kill(-pid_).
        setpgid(0, 0);
        default_signals();
        // The pipe's ends moved out of the way of 3 and 4 first.
        const int r = fcntl(in[0], F_DUPFD, 10), w = fcntl(out[1], F_DUPFD, 10);
        // With --remote-debugging-pipe the browser reads commands from descriptor 3 and writes
        // answers to 4. Had the pipe itself been given these numbers, the first dup2 could
        // overwrite the end that the second one needs. The copies made by dup2 stay open across
        // the exec.
        dup2(r, 3);
        dup2(w, 4);
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execv(argv[0], argv.data());
        // Reached only if the exec fails. _exit skips the exit handlers and buffered output that
        // the child has copied from the test process.
        _exit(127);
    }
    // The parent must give up the child's ends: while it held out[1] open, read_message would
    // never see the end of file when the browser ends.
    close(in[0]);
    close(out[1]);
    // Stored before the test of the fork, so that the destructor closes them in that case too.
    to_ = in[1];
    from_ = out[0];
    if (pid_ < 0) {
        error_ = std::string("fork: ") + std::strerror(errno);
        return;
    }
    // Has to come before the first call, which refuses to send while ok_ is false.
    ok_ = true;
    // These two calls go to the browser itself, as there is no session yet. With flatten, commands
    // for the page travel on the same pipe and are told apart by the sessionId that call adds.
    const std::string target = call("Target.createTarget", "{\"url\":\"about:blank\"}", false);
    const std::string id = string_field(target, "targetId");
    const std::string attached =
        id.empty()
            ? std::string{}
            : call("Target.attachToTarget", "{\"targetId\":" + json_quote(id) + ",\"flatten\":true}", false);
    session_ = string_field(attached, "sessionId");
    if (session_.empty()) {
        ok_ = false;
        error_ = "the browser gave no page: " + target + attached;
    }
}

// Asks the browser to close, gives it 10 seconds, then kills its group. The profile goes last,
// when the processes that write to it have been ended.
Browser::~Browser() {
    if (pid_ > 0) {
        if (ok_) {
            const std::string close =
                "{\"id\":" + std::to_string(next_id_++) + ",\"method\":\"Browser.close\"}";
            // The extra byte is the string's own terminating zero, which ends the message.
            [[maybe_unused]] const ssize_t n = write(to_, close.c_str(), close.size() + 1);
        }
        const auto until = Clock::now() + std::chrono::seconds(10);
        int status = 0;
        // With WNOHANG the result is 0 as long as the browser runs.
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > until) {
                kill(-pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Whatever the browser left of its own processes goes with it.
        kill(-pid_, SIGKILL);
    }
    if (to_ >= 0) close(to_);
    if (from_ >= 0) close(from_);
    if (!profile_.empty()) {
        // With ec a failed removal is not thrown out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(profile_, ec);
    }
}

// Takes the next message off pending_, reading more only when no complete one is there. One read
// may bring part of a message or several; the rest waits in pending_ for the next call. The 60
// seconds count for each message anew.
bool Browser::read_message(std::string& message) {
    const auto until = Clock::now() + std::chrono::seconds(60);
    for (;;) {
        const std::size_t end = pending_.find('\0');
        if (end != std::string::npos) {
            message = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) {
            ADD_FAILURE() << "the browser did not answer within 60 s";
            return false;
        }
        pollfd p{from_, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) return false;
        char buf[65536];
        const ssize_t n = read(from_, buf, sizeof buf);
        if (n == 0) {
            ADD_FAILURE() << "the browser ended";
            return false;
        }
        if (n > 0) pending_.append(buf, static_cast<std::size_t>(n));
    }
}

// Returns the whole answer as JSON text, or empty after a failure. An error answer fails only this
// call, while a broken pipe or a missing answer clears ok_, so that later calls fail at once
// instead of waiting again.
std::string Browser::call(const std::string& method, const std::string& params, bool to_page) {
    if (!ok_) {
        ADD_FAILURE() << "no browser: " << error_;
        return {};
    }
    const int id = next_id_++;
    std::string message =
        "{\"id\":" + std::to_string(id) + ",\"method\":" + json_quote(method) + ",\"params\":" + params;
    if (to_page) message += ",\"sessionId\":" + json_quote(session_);
    message += "}";
    message += '\0';
    // A pipe may take only part of a long message, so writing goes on from done.
    for (std::size_t done = 0; done < message.size();) {
        const ssize_t n = write(to_, message.data() + done, message.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ADD_FAILURE() << "cannot write to the browser: " << std::strerror(errno);
            ok_ = false;
            return {};
        }
        done += static_cast<std::size_t>(n);
    }
    // Answers begin with their id; events, which have none, are passed by.
    const std::string mine = "{\"id\":" + std::to_string(id) + ",";
    for (std::string answer; read_message(answer);) {
        // A test for the beginning of the answer. The comma at the end of mine keeps id 1 from
        // matching the answer to id 12.
        if (answer.rfind(mine, 0) != 0) continue;
        // Text inside a string value can't match, because its quotes are escaped there.
        if (answer.find("\"error\":{") != std::string::npos) {
            ADD_FAILURE() << method << ": " << answer;
            return {};
        }
        return answer;
    }
    ok_ = false;
    return {};
}

std::string Browser::command(const std::string& method, const std::string& params) {
    return call(method, params, true);
}

// The address is compared as well because the old page may still report 'complete' just after the
// command. url must be spelled as the browser reports it, or the wait runs out.
void Browser::open(const std::string& url) {
    command("Page.navigate", "{\"url\":" + json_quote(url) + "}");
    wait_for("location.href === " + json_quote(url) + " && document.readyState === 'complete'");
}

// Evaluates the expression in the page, waits for it if it is a promise, and returns it as text: 3
// gives "3". An empty result means either a failure or an empty string.
std::string Browser::eval(const std::string& expression) {
    const std::string answer =
        command("Runtime.evaluate",
                "{\"expression\":" + json_quote("(async () => String(await (" + expression + ")))()") +
                    ",\"awaitPromise\":true,\"returnByValue\":true}");
    if (answer.empty()) return {};
    if (answer.find("\"exceptionDetails\"") != std::string::npos) {
        ADD_FAILURE() << "the page throws: " << expression << "\n" << string_field(answer, "description");
        return {};
    }
    const std::string probe = "\"value\":";
    const std::size_t at = answer.find(probe);
    return at == std::string::npos ? std::string{} : json_unquote(answer, at + probe.size());
}

// Asks again every 20 ms or so. The !! makes each proper answer "true" or "false", so an empty one
// can only come from a failed eval, and polling on would just repeat that failure.
bool Browser::wait_for(const std::string& condition) {
    const auto until = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < until) {
        const std::string v = eval("!!(" + condition + ")");
        if (v == "true") return true;
        if (v.empty()) return false;  // a failure, already reported
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "not within 30 s: " << condition;
    return false;
}

void Browser::key(const std::string& name) {
    struct Key {
        const char* name;
        const char* code;
        int vk;
        const char* text;
    };
    // A key with text is sent as keyDown and enters its character; one without is sent as
    // rawKeyDown. Enter thus sends "\r" along, while ArrowLeft sends only its code 37. A new key
    // needs a row here.
    static const Key keys[] = {
        {"ArrowLeft", "ArrowLeft", 37, ""},
        {"ArrowUp", "ArrowUp", 38, ""},
        {"ArrowRight", "ArrowRight", 39, ""},
        {"ArrowDown", "ArrowDown", 40, ""},
        {"Home", "Home", 36, ""},
        {"End", "End", 35, ""},
        {"Enter", "Enter", 13, "\r"},
        {" ", "Space", 32, " "},
    };
    for (const Key& k : keys) {
        if (name != k.name) continue;
        const std::string common = ",\"key\":" + json_quote(k.name) + ",\"code\":" + json_quote(k.code) +
                                   ",\"windowsVirtualKeyCode\":" + std::to_string(k.vk) +
                                   ",\"nativeVirtualKeyCode\":" + std::to_string(k.vk);
        const std::string text = *k.text ? ",\"text\":" + json_quote(k.text) : std::string{};
        command("Input.dispatchKeyEvent", std::string("{\"type\":\"") + (*k.text ? "keyDown" : "rawKeyDown") +
                                              "\"" + common + text + "}");
        command("Input.dispatchKeyEvent", "{\"type\":\"keyUp\"" + common + "}");
        return;
    }
    ADD_FAILURE() << "no such key in the test's keyboard: " << name;
}

// The text goes in at the focus as a whole, without key events, so the page's key handlers don't
// see it; use key for those.
void Browser::type(const std::string& text) {
    command("Input.insertText", "{\"text\":" + json_quote(text) + "}");
}

// x and y count from the top left corner of the viewport. The page makes a click out of the press
// and the release, so both are needed at the same point.
void Browser::click(double x, double y) {
    const std::string at = ",\"x\":" + std::to_string(x) + ",\"y\":" + std::to_string(y);
    command("Input.dispatchMouseEvent", "{\"type\":\"mouseMoved\"" + at + "}");
    command("Input.dispatchMouseEvent",
            "{\"type\":\"mousePressed\",\"button\":\"left\",\"clickCount\":1" + at + "}");
    command("Input.dispatchMouseEvent",
            "{\"type\":\"mouseReleased\",\"button\":\"left\",\"clickCount\":1" + at + "}");
}

// Scrolls the element into view first, since its rectangle is relative to the viewport, and clicks
// its centre: left 100, width 40, top 20 and height 10 give "120 25". Without a match the text is
// empty, sscanf reads no numbers and the test fails.
bool Browser::click(const std::string& selector) {
    const std::string where = eval("(() => { const e = document.querySelector(" + json_quote(selector) +
                                   "); if (!e) return ''; e.scrollIntoView({block: 'center'});"
                                   " const r = e.getBoundingClientRect();"
                                   " return (r.left + r.width / 2) + ' ' + (r.top + r.height / 2); })()");
    double x = 0, y = 0;
    if (std::sscanf(where.c_str(), "%lf %lf", &x, &y) != 2) {
        ADD_FAILURE() << "nothing to click: " << selector;
        return false;
    }
    click(x, y);
    return true;
}

}  // namespace test
