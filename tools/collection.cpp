/*
 * Turns a collection of levels into one file a level, next to the path and file helpers that the
 * programs share. An import may go through the collection twice: a first pass settles whether the
 * levels' own names can name the files, a second converts and writes. In the second pass a level
 * is converted, put to the solver's reader when it became a .dat text, and written, its outcome
 * added to one ImportResult. Standard input can be read only once, so its text is kept for the
 * second pass.
 */
#include "collection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

#include "run/run.h"
#include "xsb.h"

namespace tools {

namespace {

/// True when the solver's own reader takes text as it is: the last guard
/// that a converted level never leaks a title into the cells.
bool reader_takes(const std::string& text) {
    // The mode "rb" never writes through the pointer, which is what permits the const_cast.
    std::FILE* f = fmemopen(const_cast<char*>(text.data()), text.size(), "rb");
    if (f == nullptr) return false;
    const PuzzleFault fault = load_puzzle(f);
    std::fclose(f);
    return fault == PuzzleFault::none;
}

/// Converts and writes one level; false when its folder cannot be made, and
/// no level can be written.
bool import_level(const XsbLevel& level, bool named, const ImportSettings& settings, std::FILE* report,
                  std::FILE* listing, bool& have_dir, ImportResult& result) {
    // Level 3 of a collection "micro" gets the id "micro-3", the base of its file name, while
    // reports call it micro 3 and its title.
    const std::string id = named ? level.name : settings.name + "-" + std::to_string(level.number);
    const std::string label =
        (named ? id : settings.name + " " + std::to_string(level.number)) + " \"" + level.title + "\"";
    const Conversion conv = convert_level(level);
    std::string file_text, extension = ".dat";
    if (conv.fault == LevelFault::too_big && settings.large_levels) {
        const LevelBoard large = board_of_level(level);
        if (large.fault != LevelFault::none) {
            std::fprintf(report, "%s: skipped, %s\n", label.c_str(), large.reason.c_str());
            ++result.skipped;
            return true;
        }
        // board_of_level serves only as a check here: the entry keeps the level's own rows, with
        // floor given as '-' or '_' turned into spaces.
        CollectionEntry entry{id, level.title, level.rows, {}};
        for (std::string& row : entry.rows)
            for (char& c : row)
                if (c == '-' || c == '_') c = ' ';
        file_text = collection_text({entry});
        extension = ".xsb";
    } else if (conv.fault != LevelFault::none) {
        std::fprintf(report, "%s: skipped, %s\n", label.c_str(), conv.reason.c_str());
        ++result.skipped;
        return true;
    } else {
        const std::string comment =
            level.title.empty() ? settings.name + " " + std::to_string(level.number) : level.title;
        file_text = puzzle_file_text(conv.cells, comment);
    }
    if (extension == ".dat" && !reader_takes(file_text)) {
        std::fprintf(report, "%s: skipped, the solver's reader refuses the converted board\n", label.c_str());
        ++result.skipped;
        return true;
    }
    std::string why;
    // Made only when a level has a text to write, so a collection of refused levels leaves no new
    // folder behind. have_dir belongs to the caller and lasts over all the levels.
    if (!have_dir && !settings.scratch && !kit::make_folders(settings.out_dir, why)) {
        std::fprintf(report, "%s: cannot make the folder %s: %s\n", settings.name.c_str(),
                     settings.out_dir.c_str(), why.c_str());
        result.io_error = true;
        return false;
    }
    have_dir = true;
    const std::string path = settings.out_dir + "/" + id + extension;
    bool written = false, exists = false;
    if (settings.scratch) {
        written = kit::write_scratch(path, file_text);
        if (!written) why = kit::error_text(errno);
    } else {
        kit::Output out;
        written =
            out.open(path, settings.force ? kit::Output::Existing::replace : kit::Output::Existing::keep) &&
            out.write(file_text) && out.commit();
        // A file already there counts as skipped, any other failure as io_error; either way the
        // function returns true and the next level is tried.
        exists = out.error() == EEXIST;
        why = out.why();
    }
    if (written) {
        result.written.push_back(path);
        if (listing) std::fprintf(listing, "%s\n", path.c_str());
    } else if (exists) {
        std::fprintf(report, "%s: skipped, %s exists (--force overwrites it)\n", label.c_str(), path.c_str());
        ++result.skipped;
    } else {
        std::fprintf(report, "%s: cannot write %s: %s\n", label.c_str(), path.c_str(), why.c_str());
        result.io_error = true;
    }
    return true;
}

}  // namespace

// A path is read anew at each call, "-" only at the first; read_ is set after a successful read,
// so later calls parse the kept text.
bool CollectionFile::each(const std::function<bool(XsbLevel&&)>& take, int first_number) {
    if (path_ != "-") return read_xsb_file(path_, take, first_number);
    if (!read_ && !read_whole(path_, text_)) return false;
    read_ = true;
    XsbParser parser(take, first_number);
    parser.lines(text_);
    parser.finish();
    return true;
}

bool CollectionFile::named(bool& all_named) {
    // The names alone, read a level at a time: the first that is missing or
    // comes again settles it.
    std::set<std::string> names;
    all_named = true;
    const bool read = each([&](XsbLevel&& level) {
        // The name is tested for emptiness before it is moved into the set. With names "a", "b",
        // "a" the third insert reports false, which also ends the reading.
        all_named = !level.name.empty() && names.insert(std::move(level.name)).second;
        return all_named;
    });
    // A collection without levels leaves all_named at its starting true, so the empty set has to
    // turn it to false.
    all_named = all_named && !names.empty();
    return read;
}

ImportResult import_collection(CollectionFile& file, const ImportSettings& settings, std::FILE* report,
                               std::FILE* listing) {
    ImportResult result;
    bool have_dir = false;  // the folder is made, when missing, before the first file goes in
    bool named = false;
    // The naming is settled before any file is written, so one import never mixes the two kinds of
    // name. errno is taken at once, before another call can change it.
    if (settings.level_names && !file.named(named)) {
        result.read_error = errno;
        return result;
    }
    const bool read = file.each(
        [&](XsbLevel&& level) {
            // Counted before the conversion, so levels includes the refused ones.
            ++result.levels;
            return import_level(level, named, settings, report, listing, have_dir, result) &&
                   kit::stopping() == 0;
        },
        settings.first_number);
    if (!read) result.read_error = errno;
    return result;
}

// "sets/micro.xsb" gives "micro" and "x.tar.gz" gives "x.tar"; a name that begins with its only
// dot, such as ".levels", is kept whole.
std::string collection_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
    const std::size_t dot = path.rfind('.');
    if (dot != std::string_view::npos && dot > 0) path = path.substr(0, dot);
    return std::string(path);
}

// When the file cannot be opened, bytes keeps its old content; after a read error it holds what
// came before the error. A count of 0 from fread means end or error, and only ferror tells them
// apart.
bool read_whole(const std::string& path, std::string& bytes) {
    std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    bytes.clear();
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    const bool ok = !std::ferror(f);
    if (f != stdin) std::fclose(f);
    return ok;
}

// "puzzles//" and "a.dat" give "puzzles/a.dat"; the root "/" keeps its slash and gives "/a.dat".
std::string inside(std::string folder, const std::string& name) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty() || folder.back() != '/') folder += '/';
    folder += name;
    return folder;
}

// "-" stands for standard input even where a folder has that name. A path that cannot be examined
// is no folder, which leaves its error to the later open.
bool is_folder(const std::string& path) {
    struct stat st {};
    return path != "-" && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

std::string folder_text(const std::string& path, const char* what, const std::string& next) {
    return path + " is a folder, not " + what + "\n(" + next + ")";
}

}  // namespace

kit::Exit folder_given(const std::string& path, const char* what, const std::string& next) {
    kit::say(folder_text(path, what, next));
    return kit::Exit::trouble;
}

// The puzzle is looked at first, so when both are folders only the puzzle is told.
void refuse_folders(const std::string& puzzle, const std::string& solution, const std::string& all) {
    if (is_folder(puzzle))
        kit::fail(kit::Exit::trouble,
                  folder_text(puzzle, "a puzzle file",
                              "give one of its files, " + inside(puzzle, "NAME.dat") + ", or " + all));
    if (is_folder(solution))
        kit::fail(kit::Exit::trouble,
                  folder_text(solution, "a solution file",
                              "give the trace file that souko wrote, or a file of LURD moves"));
}

std::string own_dir() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    // readlink adds no terminating null, so the length it returned bounds the string.
    std::string path(buf, static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool natural_less(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    while (i < a.size() && j < b.size()) {
        if (digit(a[i]) && digit(b[j])) {
            std::size_t ie = i, je = j;
            while (ie < a.size() && digit(a[ie])) ++ie;
            while (je < b.size() && digit(b[je])) ++je;
            std::string_view na = a.substr(i, ie - i), nb = b.substr(j, je - j);
            while (na.size() > 1 && na.front() == '0') na.remove_prefix(1);
            while (nb.size() > 1 && nb.front() == '0') nb.remove_prefix(1);
            // Without leading zeros the longer run is the larger number, and runs of equal length
            // compare as text. No run is converted to an integer, so its length cannot overflow
            // one: "9" is less than "10" by length alone.
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name is used up here, and it comes first if the other has more: "level" before
    // "level-2". "a01" and "a1" are equivalent, neither less than the other, so a set ordered by
    // this would keep only one of them.
    return a.size() - i < b.size() - j;
}

}  // namespace tools
