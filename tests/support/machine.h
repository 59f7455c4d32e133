// What this machine can give a test that needs more than files and
// processes. Each probe answers at once, so that a test that cannot run here
// skips with the reason instead of waiting for a time-out.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support.h"

namespace test {

/// Empty when a pseudo-terminal can be opened (master and slave side);
/// otherwise why not. Asked once, then remembered.
const std::string& pseudo_terminal_missing();

/// Empty when a child can enter a mount namespace of its own and mount a
/// small tmpfs there; otherwise why not. Asked once, then remembered.
const std::string& mount_namespace_missing();

/// The user and group that tests run a second user's processes as, and
/// make a second user's files for.
inline constexpr unsigned second_uid = 65534;
inline constexpr unsigned second_gid = 65534;

/// Empty when this process may make files for the second user and run a
/// child as that user (root can); otherwise why not. Asked once, then
/// remembered.
const std::string& second_user_missing();

/// A user and group that no other process runs as: under a process limit
/// of one its first process can start no thread. They are made of this test
/// program's process id, so that two test programs running at the same
/// time (two tests of one run, or the plain and the sanitized build) never
/// share them; a test program runs one such process at a time.
unsigned lone_uid();
unsigned lone_gid();

/// In a child about to start a program: becomes the user uid of group gid
/// (by default the second user), or ends the child with exit code 125 when
/// it cannot. Possible when `second_user_missing()` is empty.
void become_user(unsigned uid = second_uid, unsigned gid = second_gid);

/// Runs body in a child that has a tmpfs of the given size mounted on
/// mount_point, in a mount namespace of its own; the child's output is what
/// body prints. The tests ask REQUIRE_MOUNT_NAMESPACE() first.
RunResult with_tmpfs(const std::string& mount_point, const char* size, const std::function<void()>& body);

/// Fills the file system of dir to the last byte, then frees room bytes.
void fill_up(const std::string& dir, long room);

}  // namespace test

/// Skips the test when no pseudo-terminal can be opened here.
#define REQUIRE_PSEUDO_TERMINAL()                                                       \
    if (const std::string& why_not = test::pseudo_terminal_missing(); !why_not.empty()) \
    GTEST_SKIP() << "no pseudo-terminal here: " << why_not

/// Skips the test when no second user can be had here.
#define REQUIRE_SECOND_USER()                                                       \
    if (const std::string& why_not = test::second_user_missing(); !why_not.empty()) \
    GTEST_SKIP() << "no second user here: " << why_not

/// Skips the test when no mount namespace with a tmpfs of its own can be had.
#define REQUIRE_MOUNT_NAMESPACE()                                                       \
    if (const std::string& why_not = test::mount_namespace_missing(); !why_not.empty()) \
    GTEST_SKIP() << "no mount namespace here: " << why_not
