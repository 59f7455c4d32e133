// Runs with -x end to end: a puzzle that fills a fixed store by default and
// is solved once the store may grow, and runs that never fill one leaving
// exactly the bytes of the run without -x.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "run_texts.h"
#include "support.h"

namespace {

struct Outcome {
    test::RunResult result;
    std::string trace;
    std::string nodes;
};

/// Runs the solver on puzzle in a fresh directory with args.
Outcome run_on(const std::string& puzzle, const std::vector<std::string>& args) {
    test::TempDir dir;
    dir.write("SOUKO.DAT", puzzle);
    Outcome run{test::run_souko(dir.path(), args), dir.read("TRACE.DAT"), dir.read("souko.tmp")};
    return run;
}

/// True when a run ended because a fixed store was full.
bool store_full(const std::string& out) {
    for (const char* text :
         {"\nmem_item[]が溢れました。", "man_mem[] が溢れました。", "step_mem[] が溢れました。"})
        if (out.find(test::sjis(text)) != std::string::npos) return true;
    return false;
}

std::string fixture(const std::string& name) {
    return test::read_file(std::string(SOUKO_FIXTURES "/") + name);
}

/// The end of the search's output for a solution found with the move stack
/// at step_mem_count.
void expect_solved(const Outcome& run, const std::string& puzzle) {
    EXPECT_EQ(run.result.code, 0);
    EXPECT_EQ(run.result.err, "");
    const std::string head = test::banner() + test::file_line();
    ASSERT_EQ(run.result.out.substr(0, head.size()), head);
    const test::Replay r = test::replay(puzzle, run.trace);
    EXPECT_TRUE(r.format_ok && r.moves_ok && r.solved) << r.error;
    // The count printed is the entries the solution takes on the move stack.
    EXPECT_EQ(run.result.out.substr(head.size()), test::solved_text(r.moves + r.pushes - 1));
}

// A puzzle for each store that fills it by default and is solved once the
// stores may grow: Microban II 105 the box-configuration table, the open
// room the move stack, the scattered walls the man trail. The last two are
// solved with more than 65,535 entries on the move stack.
TEST(ExtendedRun, PuzzleThatFillsAStoreIsSolvedWhenTheStoresGrow) {
    const std::string out_of_memory = test::sjis("メモリが足りませんでした。 あしからず。\n");
    struct Case {
        const char* store;
        std::string puzzle;
        int code;          // of the run without -x
        std::string tail;  // what it prints after the file-name line
    };
    const std::vector<Case> cases = {
        {"table", fixture("microban/microban2-105.dat"), 2,
         test::sjis("\nmem_item[]が溢れました。 仕様なのでこれ以上は無理です。\n")},
        {"move stack", test::deep_puzzle(), 0, test::sjis("step_mem[] が溢れました。 \n\n") + out_of_memory},
        {"trail", test::long_trail_puzzle(), 0, test::sjis("man_mem[] が溢れました。 \n\n") + out_of_memory},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.store);
        const Outcome fixed = run_on(c.puzzle, {});
        EXPECT_EQ(fixed.result.code, c.code);
        EXPECT_EQ(fixed.result.out, test::banner() + test::file_line() + c.tail);
        EXPECT_EQ(fixed.trace, "");
        // As the sample below tells it, which passes over such a run.
        EXPECT_TRUE(store_full(fixed.result.out));

        const Outcome grown = run_on(c.puzzle, {"-x"});
        expect_solved(grown, c.puzzle);
        EXPECT_FALSE(store_full(grown.result.out));
    }
}

/// Every tenth of the shared puzzles, in name order; none when they are not
/// there.
std::vector<std::filesystem::path> sample() {
    std::vector<std::filesystem::path> puzzles, every_tenth;
    std::error_code missing;
    for (auto e = std::filesystem::recursive_directory_iterator(SOUKO_PUZZLES, missing);
         !missing && e != std::filesystem::recursive_directory_iterator(); e.increment(missing))
        if (e->path().extension() == ".dat") puzzles.push_back(e->path());
    std::sort(puzzles.begin(), puzzles.end());
    for (std::size_t i = 0; i < puzzles.size(); i += 10) every_tenth.push_back(puzzles[i]);
    return every_tenth;
}

class ExtendedSample : public testing::TestWithParam<std::filesystem::path> {};

// Each puzzle of the sample, a case of its own so that they run side by
// side: a run that fills none of the fixed stores leaves the same bytes
// with -x on standard output, in the trace file and in the node file, with
// the same exit code.
TEST_P(ExtendedSample, ARunThatFillsNoStoreIsTheSameWithTheOption) {
    const std::string puzzle = test::read_file(GetParam().string());
    const Outcome fixed = run_on(puzzle, {});
    if (store_full(fixed.result.out)) return;  // -x changes that run, as it should
    const Outcome grown = run_on(puzzle, {"-x"});
    EXPECT_EQ(grown.result.code, fixed.result.code);
    EXPECT_EQ(grown.result.out, fixed.result.out);
    EXPECT_EQ(grown.result.err, fixed.result.err);
    EXPECT_EQ(grown.trace, fixed.trace);
    EXPECT_TRUE(grown.nodes == fixed.nodes)
        << "node files of " << grown.nodes.size() << " and " << fixed.nodes.size() << " bytes differ";
}

INSTANTIATE_TEST_SUITE_P(EveryTenthSharedPuzzle, ExtendedSample, testing::ValuesIn(sample()),
                         [](const testing::TestParamInfo<std::filesystem::path>& p) {
                             std::string name = p.param.stem().string();
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });
// Without the shared puzzles there is no sample; the test below says so.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(ExtendedSample);

// The sample is there whenever the shared puzzles are.
TEST(ExtendedRun, TheSampleHoldsEveryTenthSharedPuzzle) {
    REQUIRE_SHARED_PUZZLES();
    EXPECT_GE(sample().size(), 70u);
}

}  // namespace
