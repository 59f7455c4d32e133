// The version of the companion programs: one number for the whole project,
// set in the build (project(... VERSION ...) in the top CMakeLists.txt).
#pragma once

#include <cstdio>

namespace tools {

inline constexpr char version[] = SOUKO_VERSION;

/// What --version prints: "<program> <version>" and a line end.
inline int show_version(const char* program) {
    std::printf("%s %s\n", program, version);
    return 0;
}

}  // namespace tools
