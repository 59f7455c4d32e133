// The target that GoogleTest's header is precompiled for; every test program
// and the test support reuse it (tests/CMakeLists.txt). It compiles with no
// definitions of its own, so that each user may add its own.
#include <gtest/gtest.h>
