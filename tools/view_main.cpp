// souko-view: shows the solver's console on a UTF-8 terminal.
//
//   souko -d1 | souko-view
//
// Reads the console's Shift JIS (code page 932, where 0x5C is the backslash)
// from standard input and writes it as UTF-8 to standard output, one write
// for every read, so that each drawing appears as soon as the solver has
// printed it. Escape sequences and all other ASCII bytes pass unchanged. A
// character split between two reads is joined; a byte that is no character
// shows as U+FFFD.
#include <iconv.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "version.h"

namespace {

constexpr char usage_text[] =
    "usage: souko -d1 | souko-view\n"
    "\n"
    "Shows the solver's console, Shift JIS, on a UTF-8 terminal: reads standard\n"
    "input and writes it as UTF-8 to standard output as it comes.\n"
    "\n"
    "  -h, --help     show this text\n"
    "      --version  show the version\n";

constexpr std::size_t chunk = 4096;
constexpr char replacement[] = "\xef\xbf\xbd";

/// Writes all of n bytes; false when the output is gone.
bool write_all(const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(STDOUT_FILENO, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        }
        if (arg == "--version") return tools::show_version("souko-view");
        std::fprintf(stderr, "souko-view: unknown option %s\n(souko-view --help shows the options)\n", argv[i]);
        return 2;
    }
    iconv_t cd = iconv_open("UTF-8", "CP932");
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-8", "SHIFT_JIS");
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fputs("souko-view: this C library cannot convert Shift JIS\n", stderr);
        return 1;
    }
    // in: a byte kept from the last read (the first half of a character),
    // then a chunk. out: at most three bytes for each byte in, or the
    // replacement.
    static char in[chunk + 1];
    static char out[3 * (chunk + 1) + sizeof replacement];
    std::size_t kept = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, in + kept, chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        char* ip = in;
        std::size_t left = kept + static_cast<std::size_t>(n);
        char* op = out;
        std::size_t room = sizeof out;
        while (left > 0) {
            if (iconv(cd, &ip, &left, &op, &room) != static_cast<std::size_t>(-1)) break;
            if (errno == EINVAL) break;  // the first half of a character: kept for the next read
            // No character: shown as the replacement, and skipped.
            std::memcpy(op, replacement, 3);
            op += 3;
            room -= 3;
            ++ip;
            --left;
        }
        if (!write_all(out, static_cast<std::size_t>(op - out))) return 0;
        std::memmove(in, ip, left);
        kept = left;
    }
    if (kept > 0) write_all(replacement, 3);
    iconv_close(cd);
    return 0;
}
