// tools/include-layers: where the includes of src/, tools/ and bench/ may
// point, run on small trees of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace fs = std::filesystem;

namespace {

// The path climbs two folders from the fixtures folder, so the script tested is the one in the
// source tree, not a copy.
const std::string script = SOUKO_FIXTURES "/../../tools/include-layers";

// One file to create: path is relative to the root of the tree, and each entry of includes goes
// between the quotes of an #include line exactly as written, so "../tools/kit.h" stays unresolved.
struct File {
    const char* path;
    std::vector<const char*> includes;
};

/// A tree of the given files, each including what it names, and the
/// script's run on it.
test::RunResult check_tree(const std::vector<File>& files) {
    test::TempDir tree;
    for (const File& f : files) {
        // A folder that already exists is no error here, so several files can share one.
        fs::create_directories(fs::path(tree.file(f.path)).parent_path());
        std::string text = "// a file\n";
        for (const char* name : f.includes) text += std::string("#include \"") + name + "\"\n";
        // Every file also gets an angle-bracket include; neither test expects a message about it,
        // so the script has to pass over these.
        text += "#include <vector>\n";
        tree.write(f.path, text);
    }
    // The result is returned by value, so it outlives the temporary tree, which lasts until the
    // run has ended.
    return test::run_program("/bin/sh", {"/bin/sh", script, tree.path()}, tree.path());
}

/// The headers every tree has.
const std::vector<File> headers = {
    {"src/board/board.h", {}},      {"src/memory/memory.h", {"board/board.h"}},
    {"src/run/run.h", {}},          {"src/search/search.h", {}},
    {"src/engine/level.h", {}},     {"tools/kit.h", {}},
    {"tools/kit_cleanup.h", {}},    {"tools/xsb.h", {"board/board.h"}},
    {"tests/support/replay.h", {}},
};

// Takes the list by value, so the insertion leaves the caller's list and the shared headers
// unchanged.
std::vector<File> with_headers(std::vector<File> files) {
    files.insert(files.begin(), headers.begin(), headers.end());
    return files;
}

// Holds the allowed side of rules whose refusals are tested below: kit.cpp may include
// kit_cleanup.h and bench may include replay.h, while batch_main.cpp may do neither.
TEST(IncludeLayers, TheRulesAllowWhatTheyAllow) {
    const test::RunResult r = check_tree(with_headers({
        {"src/run/run.cpp", {"run.h", "board/board.h", "memory/memory.h"}},
        {"src/engine/level.cpp", {"level.h", "engine/level.h"}},
        {"tools/kit.cpp", {"kit.h", "kit_cleanup.h"}},
        {"tools/solve_main.cpp", {"kit.h", "xsb.h", "engine/level.h", "run/run.h"}},
        {"bench/bench.cpp", {"replay.h", "xsb.h", "memory/memory.h", "search/search.h"}},
    }));
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, "every include of src/, tools/ and bench/ points where it may\n");
}

TEST(IncludeLayers, EveryIncludeThatBreaksARuleIsNamed) {
    // Six files hold nine bad includes, and each gives one line of output. The comparison also
    // fixes the order: run.cpp is listed second here but reported after trie.cpp, while lines for
    // one file follow its includes.
    const test::RunResult r = check_tree(with_headers({
        {"src/board/board.cpp", {"search/search.h"}},
        {"src/run/run.cpp", {"engine/level.h"}},
        {"src/engine/level.cpp", {"board/board.h"}},
        {"src/memory/trie.cpp", {"kit.h", "../tools/kit.h"}},
        {"tools/batch_main.cpp", {"kit_cleanup.h", "replay.h", "engine/missing.h"}},
        {"bench/bench.cpp", {"../src/run/run.h"}},
    }));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(
        r.out,
        "src/board/board.cpp includes search/, a layer above board/\n"
        "src/engine/level.cpp includes board/board.h: the engine and the solver's layers include nothing "
        "of each other\n"
        "src/memory/trie.cpp includes kit.h, which is not a header of src/\n"
        "src/memory/trie.cpp includes ../tools/kit.h, which is not a header of src/\n"
        "src/run/run.cpp includes engine/level.h: the engine and the solver's layers include nothing of "
        "each other\n"
        "tools/batch_main.cpp includes kit_cleanup.h, the kit's own\n"
        "tools/batch_main.cpp includes replay.h, which is not a header of tools/\n"
        "tools/batch_main.cpp includes engine/missing.h, which is not a header of src/\n"
        "bench/bench.cpp includes ../src/run/run.h, which is not a header of src/\n");
}

}  // namespace
