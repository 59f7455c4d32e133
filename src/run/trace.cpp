// The trace file: a digit per man move, 79 to a line, DOS line ends.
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
