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

const uint8_t* bytes_of(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(FuzzCorpus, PuzzleInputs) {
    const auto files = inputs("fuzz_puzzle");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = test::read_file(file.string());
        test::TempDir dir;
        const std::string node_dir = dir.path() + "/";
        const test::RunResult run =
            test::run_forked([&] { fuzz::puzzle_input(bytes_of(bytes), bytes.size(), node_dir.c_str()); });
        EXPECT_TRUE(run.code == 0 || fuzz::puzzle_exit_allowed(run.code)) << "exit code " << run.code;
        EXPECT_EQ(run.err, "");
    }
}

TEST(FuzzCorpus, OptionsInputs) {
    const auto files = inputs("fuzz_options");
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string bytes = test::read_file(file.string());
        const test::RunResult run = test::run_forked([&] { fuzz::options_input(bytes_of(bytes), bytes.size()); });
        EXPECT_TRUE(run.code == 0 || fuzz::options_exit_allowed(run.code)) << "exit code " << run.code;
        EXPECT_EQ(run.err, "");
    }
}

}  // namespace
