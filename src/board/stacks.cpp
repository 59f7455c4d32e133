// The move stack and the man trail.
#include "board/stacks.h"

std::array<int8_t, step_mem_size> step_mem{};
uint16_t step_mem_count = 0;

int16_t* man_mem = nullptr;
uint32_t man_mem_mark = 1;
uint32_t man_mem_n = 1;

void stacks_clear() {
    step_mem.fill(0);
    step_mem_count = 0;
    man_mem = nullptr;
    man_mem_mark = 1;
    man_mem_n = 1;
}
