// souko-import: turns the levels of a collection in the common text notation
// into puzzle files for the solver, one file a level.
#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "collection.h"
#include "kit.h"
#include "xsb.h"

namespace {

// The defaults and exit codes told here are set in main: "-" without a file, "level" as the name
// for standard input, and the choice between success, shortfall and trouble. A change there needs
// one here.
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

// The message for an input without levels spells the program's name out itself, so a new name has
// to be put there too.
const kit::Program program{"souko-import", usage_text};

// Ties the option table to the switch in main. The locals name and quiet there hide the
// enumerators of the same names, hence the Id:: before each use.
enum Id { out, name, start, force, quiet };

}  // namespace

// Works in two steps: the whole command line is parsed into settings, then the inputs are imported
// one after another with them. Only the collection name changes from file to file; a --start
// number applies to each input afresh.
int main(int argc, char** argv) {
    return kit::run(program, [&] {
        tools::ImportSettings settings;
        std::string name;
        bool quiet = false;
        std::vector<std::string> inputs = kit::parse_command_line(
            argc, argv,
            {{"out", 'o', true, Id::out},
             {"name", 'n', true, Id::name},
             {"start", 's', true, Id::start},
             {"force", 'f', false, Id::force},
             {"quiet", 'q', false, Id::quiet}},
            [&](const kit::Given& g) {
                switch (g.id) {
                case Id::out:
                    // The value is null when the option came without one, and a std::string must
                    // not be assigned from a null pointer.
                    if (!g.value) kit::usage_error("missing folder after " + g.name);
                    settings.out_dir = g.value;
                    break;
                case Id::name:
                    if (!g.value) kit::usage_error("missing name after " + g.name);
                    name = g.value;
                    // A chosen name holds even where every level has a name of its own; --start
                    // turns the levels' names off in the same way.
                    settings.level_names = false;
                    // An empty name later means that --name was not given, so it cannot be allowed
                    // as a value. A '/' would place the files in another folder, as the name
                    // becomes part of each path.
                    if (name.empty() || name.find('/') != std::string::npos)
                        kit::usage_error(std::string("a collection name is not empty and holds no '/': ") +
                                         g.value);
                    break;
                case Id::start:
                    // 0 is accepted as a first number. The upper bound leaves a 32-bit int room
                    // for more than 1.1 billion levels after it.
                    if (!g.value || !kit::parse_int(g.value, 0, 1000000000, settings.first_number))
                        kit::usage_error(std::string("--start takes a number: ") + (g.value ? g.value : ""));
                    settings.level_names = false;
                    break;
                case Id::force:
                    settings.force = true;
                    break;
                case Id::quiet:
                    quiet = true;
                    break;
                }
            });
        if (inputs.empty()) inputs.push_back("-");
        // Two inputs under one name would claim the same files, both starting at "NAME-1.dat".
        if (!name.empty() && inputs.size() > 1) kit::usage_error("--name takes a single input file");
        for (const std::string& input : inputs) kit::note_input(input);

        // The code only gets worse from input to input: shortfall replaces success alone, and
        // trouble is never replaced by either.
        kit::Exit code = kit::Exit::success;
        for (const std::string& input : inputs) {
            if (tools::is_folder(input)) {
                code = tools::folder_given(
                    input, "a collection file",
                    "give a collection file, such as " + tools::inside(input, "NAME.xsb"));
                // The remaining inputs are still imported; only the exit code remembers the
                // folder.
                continue;
            }
            // --name comes first, then "level" for standard input, then the file's own name:
            // "sets/micro.xsb" gives "micro".
            settings.name = !name.empty() ? name : input == "-" ? "level" : tools::collection_name(input);
            tools::CollectionFile file(input);
            // Paths go to standard output and reports to standard error, so the list of written
            // files can be piped on by itself.
            const tools::ImportResult r =
                tools::import_collection(file, settings, stderr, quiet ? nullptr : stdout);
            if (r.read_error != 0) {
                kit::say_cannot("read", input, kit::error_text(r.read_error));
                code = kit::Exit::trouble;
                // A file that failed before its first level has been reported already and must not
                // be called one without levels. If some levels came before the error, their counts
                // are still printed.
                if (r.levels == 0) continue;
            }
            if (r.levels == 0)
                std::fprintf(stderr,
                             "souko-import: no level found in %s\n%s(souko-import --help says more)\n",
                             input == "-" ? "standard input" : input.c_str(), tools::level_form_text);
            else
                std::fprintf(stderr, "%s: %d levels, %zu written, %d skipped\n", settings.name.c_str(),
                             r.levels, r.written.size(), r.skipped);
            // Trouble is tested first, so an input with both skipped levels and a failed write
            // ends as trouble.
            if (r.io_error || r.read_error != 0)
                code = kit::Exit::trouble;
            else if ((r.skipped > 0 || r.levels == 0) && code == kit::Exit::success)
                code = kit::Exit::shortfall;
        }
        return code;
    });
}
