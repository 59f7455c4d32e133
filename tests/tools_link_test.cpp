// What the built programs need at run time: nothing beyond the C library.
// The solver and the companions are static programs where the configure
// step found that a static program links and runs; the viewer, whose
// character conversion the C library loads at run time, and every companion
// elsewhere, need the C library alone.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support.h"

namespace {

/// The shared libraries an ELF program names (DT_NEEDED), in order, and
/// whether it names a program interpreter at all: a static program names
/// neither.
struct Needs {
    bool interpreter = false;
    std::vector<std::string> libraries;
};

template <typename T>
T at(const std::string& bytes, std::size_t offset) {
    T value{};
    if (offset + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

Needs needs_of(const std::string& path) {
    const std::string bytes = test::read_file(path);
    Needs needs;
    const auto header = at<Elf64_Ehdr>(bytes, 0);
    EXPECT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0) << path;
    EXPECT_EQ(header.e_ident[EI_CLASS], ELFCLASS64) << path;
    for (int i = 0; i < header.e_phnum; ++i)
        if (at<Elf64_Phdr>(bytes, header.e_phoff + std::size_t{header.e_phentsize} * i).p_type == PT_INTERP)
            needs.interpreter = true;
    for (int i = 0; i < header.e_shnum; ++i) {
        const auto section = at<Elf64_Shdr>(bytes, header.e_shoff + std::size_t{header.e_shentsize} * i);
        if (section.sh_type != SHT_DYNAMIC) continue;
        const auto strings =
            at<Elf64_Shdr>(bytes, header.e_shoff + std::size_t{header.e_shentsize} * section.sh_link);
        for (std::size_t d = 0; d + sizeof(Elf64_Dyn) <= section.sh_size; d += sizeof(Elf64_Dyn)) {
            const auto entry = at<Elf64_Dyn>(bytes, section.sh_offset + d);
            if (entry.d_tag == DT_NULL) break;
            if (entry.d_tag == DT_NEEDED && strings.sh_offset + entry.d_un.d_val < bytes.size())
                needs.libraries.emplace_back(bytes.c_str() + strings.sh_offset + entry.d_un.d_val);
        }
    }
    return needs;
}

#ifdef SOUKO_SANITIZE
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

TEST(ToolsLink, TheProgramsNeedNothingBeyondTheCLibrary) {
    if (sanitized) GTEST_SKIP() << "the sanitizers' runtime is linked dynamically";
    for (const std::string name : {"souko", "souko-import", "souko-check", "souko-batch", "souko-optimise",
                                   "souko-view", "souko-solve"}) {
        SCOPED_TRACE(name);
        const Needs needs = needs_of(SOUKO_TOOLS_DIR "/" + name);
        if (SOUKO_STATIC_LINK && name != "souko-view") {
            EXPECT_FALSE(needs.interpreter);
            EXPECT_EQ(needs.libraries, std::vector<std::string>{});
        } else {
            // The C library and its loader, which come with it.
            EXPECT_TRUE(needs.interpreter);
            for (const std::string& library : needs.libraries)
                EXPECT_TRUE(library == "libc.so.6" || library == "libm.so.6" ||
                            library.rfind("ld-linux", 0) == 0)
                    << library;
        }
    }
}

}  // namespace
