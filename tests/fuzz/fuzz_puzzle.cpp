// libFuzzer target: the bytes as a puzzle file; an accepted puzzle is then
// analysed and searched with a bounded trail.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "fuzz_inputs.h"

namespace {

std::string node_dir;

void remove_node_dir() {
    std::error_code ec;
    std::filesystem::remove_all(node_dir, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The program's messages would only slow the fuzzer down.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    std::string pattern = (std::filesystem::temp_directory_path() / "souko-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    node_dir = pattern + "/";
    std::atexit(remove_node_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fuzz::puzzle_input(data, size, node_dir.c_str());
    return 0;
}
