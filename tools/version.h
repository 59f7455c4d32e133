// The version of the companion programs: one number for the whole project,
// set in the build (project(... VERSION ...) in the top CMakeLists.txt).
#pragma once

namespace tools {

inline constexpr char version[] = SOUKO_VERSION;

}  // namespace tools
