// souko-import: turns the levels of a collection in the common text notation
// into puzzle files for the solver, one file a level.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "collection.h"
#include "version.h"
#include "xsb.h"

namespace {

constexpr char usage_text[] =
    "usage: souko-import [options] [collection-file...]\n"
    "\n"
    "Reads Sokoban levels in the common text notation ('#' wall, ' ' '-' '_' floor,\n"
    "'.' goal, '$' box, '*' box on goal, '@' man, '+' man on goal; many levels a\n"
    "file, each with its title and notes; rows may be run-length encoded, a count\n"
    "before a cell character and '|' between rows; a tab is floor up to the next\n"
    "multiple of 8 columns; a UTF-8 byte-order mark is dropped) from each file, or\n"
    "from standard input when no file or \"-\" is given, and writes every level\n"
    "that fits the 14 x 9 board, walls included, as <dir>/<collection>-<n>.dat:\n"
    "the title as a comment line, then 9 lines of 14 digits, CR LF line ends. <n>\n"
    "is the level's place in the file. When every level has a one-word line\n"
    "right above its board and no two the same (as in a file of souko-batch\n"
    "--solutions), the file is <dir>/<that word>.dat instead, unless --name or\n"
    "--start is given. The level sits at the top-left; cells outside its walls\n"
    "become wall. A level that does not fit, is not enclosed by walls, has no\n"
    "man or several, or has fewer boxes than goals is reported and skipped.\n"
    "\n"
    "  -o, --out DIR     folder of the puzzle files, made when missing (default:\n"
    "                    the current one)\n"
    "  -n, --name NAME   collection name (default: the file name without its\n"
    "                    extension; \"level\" for standard input); one file only\n"
    "  -s, --start N     number of the first level of the file (default 1)\n"
    "  -f, --force       overwrite puzzle files that exist (never done otherwise)\n"
    "  -q, --quiet       do not list the files written\n"
    "  -h, --help        show this text\n"
    "      --version     show the version\n"
    "\n"
    "Exit code: 0 every level written; 1 some level skipped (refused, or its file\n"
    "exists), or no level found; 2 a bad command line, or a file that cannot be\n"
    "read or written.\n";

int usage_error(const char* what, const char* arg) {
    std::fprintf(stderr, "souko-import: %s%s\n(souko-import --help shows the options)\n", what, arg);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    tools::ImportSettings settings;
    std::string name;
    bool quiet = false;
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage_text, stdout);
            return 0;
        } else if (arg == "--version") {
            return tools::show_version("souko-import");
        } else if (arg == "-o" || arg == "--out") {
            const char* v = value();
            if (!v) return usage_error("missing folder after ", arg.c_str());
            settings.out_dir = v;
        } else if (arg == "-n" || arg == "--name") {
            const char* v = value();
            if (!v) return usage_error("missing name after ", arg.c_str());
            name = v;
            settings.level_names = false;
            if (name.empty() || name.find('/') != std::string::npos)
                return usage_error("a collection name is not empty and holds no '/': ", v);
        } else if (arg == "-s" || arg == "--start") {
            const char* v = value();
            if (!v || !tools::parse_int(v, 0, 1000000000, settings.first_number))
                return usage_error("--start takes a number: ", v ? v : "");
            settings.level_names = false;
        } else if (arg == "-f" || arg == "--force") {
            settings.force = true;
        } else if (arg == "-q" || arg == "--quiet") {
            quiet = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            return usage_error("unknown option ", arg.c_str());
        } else {
            inputs.push_back(arg);
        }
    }
    if (inputs.empty()) inputs.push_back("-");
    if (!name.empty() && inputs.size() > 1) return usage_error("--name takes a single input file", "");

    int code = 0;
    for (const std::string& input : inputs) {
        std::string text;
        if (tools::is_folder(input)) {
            code = tools::folder_given("souko-import", input, "a collection file",
                                       "give a collection file, such as " + tools::inside(input, "NAME.xsb"));
            continue;
        }
        if (!tools::read_whole(input, text)) {
            std::fprintf(stderr, "souko-import: cannot read %s: %s\n", input.c_str(), std::strerror(errno));
            code = 2;
            continue;
        }
        settings.name = !name.empty() ? name : input == "-" ? "level" : tools::collection_name(input);
        const tools::ImportResult r =
            tools::import_collection(text, settings, stderr, quiet ? nullptr : stdout);
        if (r.levels == 0)
            std::fprintf(stderr, "souko-import: no level found in %s\n%s(souko-import --help says more)\n",
                         input == "-" ? "standard input" : input.c_str(), tools::level_form_text);
        else
            std::fprintf(stderr, "%s: %d levels, %zu written, %d skipped\n", settings.name.c_str(), r.levels,
                         r.written.size(), r.skipped);
        if (r.io_error)
            code = 2;
        else if ((r.skipped > 0 || r.levels == 0) && code == 0)
            code = 1;
    }
    return code;
}
