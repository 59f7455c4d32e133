// A headless Chromium for the tests of pages, driven over the DevTools
// protocol on a pipe (--remote-debugging-pipe): no port, no network, nothing
// installed at test time beyond the browser itself.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

/// Skips the test when no browser is found (find_browser).
#define REQUIRE_BROWSER()                                                                    \
    if (test::find_browser().empty())                                                        \
    GTEST_SKIP() << "no browser: neither chromium-headless-shell nor chromium on PATH, and " \
                    "SOUKO_BROWSER names none (.ci/run installs chromium-headless-shell)"

namespace test {

/// The browser the page tests run: the program SOUKO_BROWSER names, else
/// chromium-headless-shell or chromium found on PATH. Empty when none is
/// there to run.
std::string find_browser();

/// One headless browser with one page. Every call waits at most 60 s for
/// the browser's answer and fails the test when none comes.
class Browser {
public:
    Browser();
    ~Browser();
    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    /// False when the browser could not be started; error() tells why.
    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

    /// Opens url in the page and waits until it has loaded.
    void open(const std::string& url);
    /// The value of a JavaScript expression in the page (a promise is
    /// awaited), turned into a string by String(); empty after a failure
    /// reported to the test.
    std::string eval(const std::string& expression);
    /// Waits until a JavaScript condition holds in the page, looking every
    /// 20 ms; false (and a failure) when it does not within 30 s.
    bool wait_for(const std::string& condition);
    /// A key pressed and let go, as the keyboard gives it to the focused
    /// element: "ArrowRight", "ArrowLeft", "ArrowUp", "ArrowDown", "Home",
    /// "End", "Enter", " ".
    void key(const std::string& name);
    /// Text typed into the focused element.
    void type(const std::string& text);
    /// A left click at a point of the page's view.
    void click(double x, double y);
    /// A left click at the centre of the first element a CSS selector finds,
    /// after scrolling it into view; false when there is none.
    bool click(const std::string& selector);
    /// A DevTools command to the page; the whole answer, or empty after a
    /// failure reported to the test.
    std::string command(const std::string& method, const std::string& params = "{}");

private:
    std::string call(const std::string& method, const std::string& params, bool to_page);
    bool read_message(std::string& message);

    pid_t pid_ = -1;
    int to_ = -1, from_ = -1;
    bool ok_ = false;
    std::string error_;
    std::string profile_;
    std::string session_;
    std::string pending_;
    int next_id_ = 1;
};

/// A JSON string literal's value: from the '"' at text[at] to its closing
/// quote, escapes decoded (\uXXXX to UTF-8). Empty when text holds none there.
std::string json_unquote(std::string_view text, std::size_t at);

}  // namespace test
