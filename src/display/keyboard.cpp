// The keyboard layer. Standard input that is not a terminal never has a key
// waiting; the mode-3 wait reads what it holds.
#include <cstdio>

#include "display/display.h"

void display_begin() {}
void display_end() {}
bool key_waiting() { return false; }
int key_read() { return EOF; }
int wait_char() { return std::getchar(); }
