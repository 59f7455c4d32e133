// Console texts and fixture puzzles shared by the end-to-end tests of a run.
// Every text is written here in UTF-8 and converted by test::sjis, never
// taken from the program's own tables.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support.h"

namespace test {

/// The file-name line, which has no line end.
inline std::string file_line(const std::string& puzzle = "SOUKO.DAT",
                             const std::string& trace = "TRACE.DAT") {
    return sjis("入力ファイル : [" + puzzle + "]　→　出力ファイル : [" + trace + "]");
}

/// The lines that every accepted -d prints.
inline std::string display_lines(int options = 1) {
    std::string s;
    for (int i = 0; i < 18 * options; ++i) s += " \n";
    return s;
}

/// The success message of the push step, then the step count, no line end.
inline std::string solved_text(int step_mem_count) {
    return sjis("\x1b[15;30Hよくやった。　えらいぞ！！\n") +
           "step_mem_count : " + std::to_string(step_mem_count);
}

inline std::string unsolved_text() { return sjis("解けなかったぞ、プログラム及びデータをチェックだ。\n"); }

/// Every file and directory below dir, as sorted relative paths.
inline std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        names.push_back(std::filesystem::relative(e.path(), dir).string());
    std::sort(names.begin(), names.end());
    return names;
}

/// Solved by one push to the right: the trace is "1".
inline std::string one_push_puzzle() { return puzzle_text({"#####", "#@$.#", "#####"}); }

/// Three pushes up a corridor; the first two are accepted, so the progress
/// display runs twice. The trace is "000".
inline std::string three_push_puzzle() {
    return puzzle_text({"###", "#.#", "# #", "# #", "#$#", "#@#", "###"});
}

/// No box can be moved at all: the search ends without a solution at once.
inline std::string unsolvable_puzzle() { return puzzle_text({"#####", "#@ .#", "#  $#", "#####"}); }

/// Three boxes in an open room: the search takes the pushes one after the
/// other, deeper and deeper, until the move stack is full. With stacks that
/// grow it is solved, with 338,825 entries on the move stack.
inline std::string deep_puzzle() {
    return puzzle_text({"##############", "# @          #", "#            #", "#.    .   $  #",
                        "#            #", "#            #", "#$         $ #", "#          . #",
                        "##############"});
}

/// Three boxes among scattered walls, found by a search over generated
/// boards: the man visits far more cells in each configuration than his path
/// holds, so the trail is full while the move stack is not. With stacks that
/// grow it is solved, with 141,445 entries on the move stack.
inline std::string long_trail_puzzle() {
    return puzzle_text({"##############", "#  ##   @    #", "#   $ .  #  ##", "# ##         #",
                        "#  #  $ # .# #", "#      #    .#", "###$   ##  # #", "# #  #  #   ##",
                        "##############"});
}

}  // namespace test
