// Every input kept from the fuzz targets, fed through the same paths as the
// targets in a child process of this ordinary build: each must end with an
// exit code its path may give, pass every check of the path, and write
// nothing to standard error (where a sanitizer would report).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "fuzz/fuzz_inputs.h"
#include "support.h"

namespace {

std::vector<std::filesystem::path> inputs(const char* target) {
    const auto dir = std::filesystem::path(__FILE__).parent_path() / "fuzz" / "corpus" / target;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    return files;
}

/// Feeds every corpus file of target to input in a child process, and
/// checks how the child ended.
template <typename Input>
void replay_corpus(const char* target, Input input, bool (*exit_allowed)(int)) {
    const auto files = inputs(target);
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = test::read_file(file.string());
        const auto data = reinterpret_cast<const uint8_t*>(bytes.data());
        const test::RunResult run = test::run_forked([&] { input(data, bytes.size()); });
        EXPECT_TRUE(run.code == 0 || exit_allowed(run.code)) << "exit code " << run.code;
        EXPECT_EQ(run.err, "");
    }
}

TEST(FuzzCorpus, PuzzleInputs) {
    test::TempDir dir;
    const std::string node_dir = dir.path() + "/";
    replay_corpus(
        "fuzz_puzzle",
        [&](const uint8_t* data, std::size_t size) { fuzz::puzzle_input(data, size, node_dir.c_str()); },
        fuzz::puzzle_exit_allowed);
}

TEST(FuzzCorpus, OptionsInputs) {
    replay_corpus("fuzz_options", fuzz::options_input, fuzz::options_exit_allowed);
}

}  // namespace
