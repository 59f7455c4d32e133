// Runs under address-space limits (ulimit -v): more memory never fails
// where less succeeds. The node cache and the trie's memo are optional; a
// block the run needs is had even when they hold the memory, with or
// without -x.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "support.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(SOUKO_SANITIZE)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

constexpr rlim_t kib = 1 << 10;
constexpr rlim_t mib = 1 << 20;

/// What a run leaves: its exit code and output, its trace and node file.
struct Outcome {
    int code = -1;
    std::string out, err, trace, nodes;
    bool operator==(const Outcome&) const = default;
};

/// Runs the solver on puzzle with args in a fresh folder, its address space
/// limited to limit bytes (RLIM_INFINITY for no limit).
Outcome run_limited(const std::string& puzzle, const std::vector<std::string>& args, rlim_t limit) {
    test::TempDir dir;
    dir.write("SOUKO.DAT", puzzle);
    const test::RunResult run = test::run_souko_prepared(dir.path(), args, [limit] {
        const rlimit l{limit, limit};
        if (setrlimit(RLIMIT_AS, &l) != 0) _exit(124);
    });
    return {run.code, run.out, run.err, dir.exists("TRACE.DAT") ? dir.read("TRACE.DAT") : "",
            dir.exists("souko.tmp") ? dir.read("souko.tmp") : ""};
}

struct Window {
    const char* name;
    std::vector<std::string> args;
    rlim_t from;  ///< above the least limit under which the run succeeds
    rlim_t to;
    rlim_t step;
};

void PrintTo(const Window& w, std::ostream* os) { *os << w.name; }

class MemoryLimit : public testing::TestWithParam<Window> {};

// Microban 1, under every limit of a window above the least one under
// which it is solved, ends exactly as without a limit. The windows hold the
// limits at which each optional block comes to fit: the node cache and the
// memo of a run without -x (20 MiB and 4 MiB), and the largest node cache of
// a run with it (512 MiB), where a cache that takes the memory a needed
// block wants would end the run.
TEST_P(MemoryLimit, MoreAddressSpaceNeverFailsWhereLessSucceeds) {
    if (sanitized) GTEST_SKIP() << "the sanitizers' shadow memory does not run under an address-space limit";
    const Window& w = GetParam();
    const std::string puzzle = test::read_file(SOUKO_FIXTURES "/microban/microban-1.dat");
    const Outcome free_run = run_limited(puzzle, w.args, RLIM_INFINITY);
    ASSERT_EQ(free_run.code, 0);
    rlim_t least = 16 * mib;
    while (least < 256 * mib && !(run_limited(puzzle, w.args, least) == free_run)) least += mib;
    ASSERT_LT(least, 256 * mib) << "not solved under any limit up to 256 MiB";
    for (rlim_t limit = least + w.from; limit <= least + w.to; limit += w.step) {
        SCOPED_TRACE("ulimit -v " + std::to_string(limit / kib));
        const Outcome run = run_limited(puzzle, w.args, limit);
        EXPECT_EQ(run.code, 0);
        EXPECT_EQ(run.err, "");
        ASSERT_TRUE(run == free_run) << run.out.substr(run.out.rfind(']') + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, MemoryLimit,
    testing::Values(Window{"Default", {}, 0, 48 * mib, 256 * kib},
                    Window{
                        "ExtendedBelowTheLargestCache", {"-x"}, 448 * mib, 512 * mib - 256 * kib, 256 * kib},
                    Window{"ExtendedAtTheLargestCache", {"-x"}, 512 * mib, 576 * mib, 256 * kib}),
    [](const testing::TestParamInfo<Window>& window) { return std::string(window.param.name); });

}  // namespace
