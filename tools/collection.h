// Importing a whole collection into puzzle files, and the file services the
// companion programs share.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kit.h"
#include "xsb.h"

namespace tools {

struct ImportSettings {
    std::string out_dir = ".";
    std::string name;      ///< collection name, the first part of every file name
    int first_number = 1;  ///< number of the first level of the text
    bool force = false;    ///< overwrite files that exist
    /// Name the files by the levels' own names when the collection has them
    /// (level_ids), rather than by name and number.
    bool level_names = true;
    /// The folder is a fresh one of this run: files written there as scratch
    /// (kit::write_scratch), not as outputs.
    bool scratch = false;
    /// A level too big for the solver's board, up to level_side_max cells a
    /// side, is written too, as <id>.xsb: the level alone in the collection
    /// text form (its name line, its rows and its Title: field), for the
    /// engine that solves levels of any size.
    bool large_levels = false;
};

/// A collection file, read a level at a time as often as asked, so that a
/// file of any size takes the memory of its largest level; standard input
/// ("-") is read whole once and kept.
class CollectionFile {
public:
    explicit CollectionFile(std::string path) : path_(std::move(path)) {}
    const std::string& path() const { return path_; }
    /// Hands every level to take in order, numbered from first_number, until
    /// take returns false. False when the file cannot be read (errno tells
    /// why), after the levels read before.
    bool each(const std::function<bool(XsbLevel&&)>& take, int first_number = 1);
    /// Whether every level has a name and no two share one (named_levels).
    /// False when the file cannot be read.
    bool named(bool& all_named);

private:
    std::string path_;
    bool read_ = false;  ///< standard input read into text_
    std::string text_;
};

struct ImportResult {
    int levels = 0;                    ///< levels found in the text
    std::vector<std::string> written;  ///< paths of the puzzle files written
    int skipped = 0;                   ///< levels refused or whose file exists
    bool io_error = false;             ///< a file could not be written
    int read_error = 0;                ///< errno when the collection could not be read
};

/// Writes <out_dir>/<id>.dat for every level of the file that converts, <id>
/// the level's own name when the collection names every level (level_ids)
/// and level_names is set, else <name>-<n>;
/// making out_dir and its parents first when they are missing, and reports
/// every other one on report by its number, title and reason.
/// The path of every file written goes to listing unless it is null. A stop
/// asked for (kit::stopping) ends it after the level being written.
ImportResult import_collection(CollectionFile& file, const ImportSettings& settings, std::FILE* report,
                               std::FILE* listing);

/// The collection name a file path gives: its last component without the
/// extension.
std::string collection_name(std::string_view path);

/// Reads a whole file ("-" for standard input). False when it cannot.
bool read_whole(const std::string& path, std::string& bytes);

/// "<folder>/<name>" for a hint, the folder's own final slashes left out.
std::string inside(std::string folder, const std::string& name);

/// True when path names a folder (a link to one included).
bool is_folder(const std::string& path);

/// Tells on standard error that path, given where a file is expected, is a
/// folder: "<program>: <path> is a folder, not <what>", then the next step
/// in parentheses on a line of its own. Returns the exit code of a file
/// that cannot be read.
kit::Exit folder_given(const std::string& path, const char* what, const std::string& next);

/// For a program of a puzzle file and a solution file: when either is a
/// folder, ends the run as folder_given tells it, the puzzle's next step
/// ending in ", or " + all (what does all the folder's puzzles).
void refuse_folders(const std::string& puzzle, const std::string& solution, const std::string& all);

/// Directory of the running program, from /proc/self/exe.
std::string own_dir();

/// Orders names the way people number levels: runs of digits compare by
/// their value, so "level-9" comes before "level-10".
bool natural_less(std::string_view a, std::string_view b);

}  // namespace tools
