// The trace file: a digit per man move, 79 to a line, DOS line ends.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "board/stacks.h"
#include "run/run.h"

namespace {
constexpr int trace_line_digits = 79;
}

void write_trace(std::FILE* f) {
    int line = 0;
    for (uint32_t i = 0; i <= step_mem_count; ++i) {
        if (step_mem[i] == push_mark) continue;
        std::fputc('0' + step_mem[i], f);
        if (++line == trace_line_digits) {
            std::fputs("\r\n", f);
            line = 0;
        }
    }
    std::fputs("\r\n", f);
}

bool close_trace(std::FILE* f) {
    // A failed write leaves the stream's error mark; the flush writes what
    // is still buffered.
    const bool written = std::fflush(f) == 0 && !std::ferror(f);
    if (!written) {
        struct stat st {};
        if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && ftruncate(fileno(f), 0) != 0) {
            // Nothing more to be done: the loss is reported all the same.
        }
    }
    return std::fclose(f) == 0 && written;
}
