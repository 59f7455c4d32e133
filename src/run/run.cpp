// The order of a run: banner, options, files, puzzle, analysis, search
// memory, node file, search, outcome.
#include "run/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <memory>

#include "board/board.h"
#include "board/files.h"
#include "board/stacks.h"
#include "deadlock/deadlock.h"
#include "display/display.h"
#include "memory/memory.h"
#include "search/search.h"

namespace {

// "倉庫番自動解析コンテスト用プログラム\n"
constexpr char text_banner_1[] =
    "\x91q\x8c\xc9\x94\xd4\x8e\xa9\x93\xae\x89\xf0\x90\xcd\x83R\x83\x93\x83"
    "e\x83X\x83g\x97p\x83v\x83"
    "\x8d\x83O\x83\x89\x83\x80\n";
// "　　　「ポルカミ」 VerＴＶ放送第%s話です。 ハイ☆　　　　Ｂｙ ぺぺろね\n\n\n"
constexpr char text_banner_2[] =
    "\x81@\x81@\x81@\x81u\x83|\x83\x8b\x83J\x83~\x81v Ver\x82s\x82u\x95\xfa\x91\x97\x91\xe6%s\x98"
    "b"
    "\x82\xc5\x82\xb7\x81"
    "B \x83n\x83"
    "C\x81\x99\x81@\x81@\x81@\x81@\x82"
    "a\x82\x99 \x82\xd8\x82"
    "\xd8\x82\xeb\x82\xcb\n\n\n";
// "９"
constexpr char text_episode[] = "\x82X";
// "入力ファイル : [%s]　→　出力ファイル : [%s]"
constexpr char text_file_names[] =
    "\x93\xfc\x97\xcd\x83t\x83@\x83"
    "C\x83\x8b : [%s]\x81@\x81\xa8\x81@\x8fo\x97\xcd\x83t\x83@\x83"
    "C"
    "\x83\x8b : [%s]";
// "SOUKO.DATを%sと同じディレクトリにおいてください。\n"
constexpr char text_no_puzzle[] =
    "SOUKO.DAT\x82\xf0%s\x82\xc6\x93\xaf\x82\xb6\x83"
    "f\x83"
    "B\x83\x8c\x83N\x83g\x83\x8a\x82\xc9\x82"
    "\xa8\x82\xa2\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B\n";
// "TRACE.DATが作れません。 原因を調べてください。\n"
constexpr char text_no_trace[] =
    "TRACE.DAT\x82\xaa\x8d\xec\x82\xea\x82\xdc\x82\xb9\x82\xf1\x81"
    "B \x8c\xb4\x88\xf6\x82\xf0\x92\xb2"
    "\x82\xd7\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B\n";
// "出力ファイル（%s）はほかの解析で使用中です。 終わるのを待つか、かえてください。\n"
constexpr char text_trace_in_use[] =
    "\x8fo\x97\xcd\x83t\x83@\x83"
    "C\x83\x8b\x81i%s\x81j\x82\xcd\x82\xd9\x82\xa9\x82\xcc\x89\xf0\x90\xcd\x82\xc5"
    "\x8eg\x97p\x92\x86\x82\xc5\x82\xb7\x81"
    "B \x8fI\x82\xed\x82\xe9\x82\xcc\x82\xf0\x91\xd2\x82\xc2\x82\xa9\x81"
    "A"
    "\x82\xa9\x82\xa6\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B\n";
// "作業用ファイル（%s）が入力ファイルか出力ファイルと同じです。 かえてください。"
constexpr char text_node_file_taken[] =
    "\x8d\xec\x8b\xc6\x97p\x83t\x83@\x83"
    "C\x83\x8b\x81i%s\x81j\x82\xaa\x93\xfc\x97\xcd\x83t\x83@\x83"
    "C\x83"
    "\x8b\x82\xa9\x8fo\x97\xcd\x83t\x83@\x83"
    "C\x83\x8b\x82\xc6\x93\xaf\x82\xb6\x82\xc5\x82\xb7\x81"
    "B \x82\xa9\x82"
    "\xa6\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B";
// "\n%sに解を書き込めませんでした。 原因を調べてください。\n"
constexpr char text_trace_lost[] =
    "\n%s\x82\xc9\x89\xf0\x82\xf0\x8f\x91\x82\xab\x8d\x9e\x82\xdf\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5"
    "\x82\xbd\x81"
    "B \x8c\xb4\x88\xf6\x82\xf0\x92\xb2\x82\xd7\x82\xc4\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81"
    "B\n";
// "check_dead_point() でエラー発生"
constexpr char text_analysis_failed[] = "check_dead_point() \x82\xc5\x83G\x83\x89\x81[\x94\xad\x90\xb6";

/// A stdio file closed when it goes.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

/// True when path names the file open as f: the same device and inode, so a
/// link or another spelling of the same file counts.
bool same_file(std::FILE* f, const char* path) {
    struct stat open_file {
    }, named{};
    if (fstat(fileno(f), &open_file) != 0 || stat(path, &named) != 0) return false;
    return open_file.st_dev == named.st_dev && open_file.st_ino == named.st_ino;
}

/// True when f and fd are open on the same file.
bool same_file(std::FILE* f, int fd) {
    struct stat one {
    }, other{};
    if (fstat(fileno(f), &one) != 0 || fstat(fd, &other) != 0) return false;
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

/// Opens the trace file for writing, made if it is not there, but not cut
/// yet. A regular file is locked for this run alone, so that a second run
/// naming it leaves it to the first; a device or a pipe is shared as it is,
/// and so is a file on a file system without locks. A file that another run
/// holds ends this one, untouched. In a folder that other users can write
/// to, the name may be one planted there: no link is followed, a FIFO does
/// not hold the run, and only a regular file of this user's with a single
/// name is taken, as for the node file. The folder is reached without a
/// link that another user could have planted on the way.
File open_trace(const char* name) {
    const char* base = nullptr;
    const int folder = open_folder_of(name, &base);
    if (folder < 0) return nullptr;
    struct stat in {};
    const bool shared = fstat(folder, &in) != 0 || others_may_write(in);
    const int fd =
        openat(folder, base,
               O_WRONLY | O_CREAT | O_NOCTTY | O_CLOEXEC | (shared ? O_NOFOLLOW | O_NONBLOCK : 0), 0666);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 ||
        (shared && (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || st.st_nlink != 1))) {
        if (fd >= 0) close(fd);
        close(folder);
        return nullptr;
    }
    int taken = fd;
    if (shared) fcntl(taken, F_SETFL, fcntl(taken, F_GETFL) & ~O_NONBLOCK);
    if (S_ISREG(st.st_mode)) {
        switch (lock_for_run(taken)) {
        case RunLock::held:
        case RunLock::unsupported:
            break;
        case RunLock::in_use:
            close(taken);
            close(folder);
            fatal(exit_files, text_trace_in_use, name);
        case RunLock::read_locked:
            // Someone who may only read the file keeps it from being
            // locked: a fresh file of this run's takes its place, the old
            // one stays theirs; where that cannot be, the old one is taken
            // unlocked rather than let them stop the run.
            if (const int fresh = take_place_of(folder, base, st); fresh >= 0) {
                close(taken);
                taken = fresh;
            }
            break;
        }
    }
    close(folder);
    File f(fdopen(taken, "wb"));
    if (!f) close(taken);
    return f;
}

/// Cuts the trace file to length 0, unless it is no regular file or empty
/// already (cutting it would change nothing but make the file system write
/// it out when it is closed). False when it cannot be cut.
bool cut_trace(std::FILE* f) {
    struct stat st {};
    return fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0 ||
           ftruncate(fileno(f), 0) == 0;
}

}  // namespace

void print_banner() {
    say(text_banner_1);
    say(text_banner_2, text_episode);
}

int run_program(int argc, char** argv) {
    // A write that the file size limit stops fails like any failed write,
    // with the message of its step, instead of ending the process.
    std::signal(SIGXFSZ, SIG_IGN);

    // Step 1. Banner.
    print_banner();

    // Step 2. Options.
    read_options(argc, argv);
    const char* puzzle_name = run_settings.puzzle_name.data();
    const char* trace_name = run_settings.trace_name.data();

    // Step 3. The puzzle file, read in text mode by the reader itself.
    // A directory is no puzzle file, although the system would open it.
    File puzzle(std::fopen(puzzle_name, "rb"));
    struct stat opened {};
    if (puzzle && (fstat(fileno(puzzle.get()), &opened) != 0 || S_ISDIR(opened.st_mode))) puzzle.reset();
    if (!puzzle) fatal(exit_files, text_no_puzzle, argc > 0 && argv[0] ? argv[0] : "souko");
    // The trace file is never created over the puzzle file, however the two
    // names are spelt.
    if (same_file(puzzle.get(), trace_name)) fatal(exit_options, text_same_name, puzzle_name, trace_name);

    // Step 4. The trace file, written in text mode by the writer itself.
    // Nothing is cut before the run holds every lock it needs: the node
    // file is opened and locked here too, and set up only in step 10. A
    // node file that cannot be taken ends the run there, as it always has;
    // one that is the puzzle or the trace file is not locked, and refused
    // there.
    File trace = open_trace(trace_name);
    if (!trace) fatal(exit_files, text_no_trace);
    const char* tmp_dir = run_settings.tmp_dir.data();
    int node_fd = item_mem_try_open(tmp_dir);
    const bool node_taken =
        node_fd >= 0 && (same_file(puzzle.get(), node_fd) || same_file(trace.get(), node_fd));
    if (node_fd >= 0 && !node_taken) node_fd = item_mem_lock(node_fd, tmp_dir);
    if (!cut_trace(trace.get())) fatal(exit_files, text_no_trace);

    // Step 5. File-name line.
    std::printf(text_file_names, puzzle_name, trace_name);

    // Steps 6 to 8. Puzzle and analysis.
    read_puzzle(puzzle.get(), puzzle_name);
    if (check_dead_point() != 0) fatal(exit_files, text_analysis_failed);
    number_cells();

    // Step 9. Search memory.
    if (!item_mem_delmap.take(delmap_start_size)) fatal(exit_memory, text_no_delmap);
    stacks_grow = run_settings.extended;
    if (!man_mem_take()) fatal(exit_memory, text_no_man_mem);
    item_mem2_grows = run_settings.extended;
    if (!item_mem2.take(item_mem2_size)) fatal(exit_memory, text_no_item_mem2);

    // Step 10. Node file with its empty root. Setting it up cuts the file
    // back to nothing, so it must be neither the puzzle file, read but still
    // the user's, nor the trace file.
    if (node_fd < 0) node_fd = item_mem_open(tmp_dir);
    if (node_taken) fatal(exit_memory, text_node_file_taken, node_file_path(tmp_dir).data());
    if (run_settings.extended) node_cache_bytes = node_cache_extended_bytes;
    item_mem_setup(node_fd, tmp_dir);

    // Step 11. Search and outcome.
    display_begin();
    const int16_t result = man_search();
    item_mem_flush();
    display_end();
    switch (result) {
    case search_solved:
        write_trace(trace.get());
        break;
    case search_unsolved:
        std::printf(text_unsolved);
        break;
    case search_memory:
        std::printf(text_out_of_memory);
        break;
    default:
        std::printf(text_data_error);
        break;
    }

    // Step 12. Release the blocks, close the puzzle file and then the trace
    // file. The node file stays open until the process ends.
    item_mem_delmap.release();
    man_mem_release();
    item_mem2.release();
    puzzle.reset();
    // A solution that did not reach the trace file whole is lost: that is
    // no success.
    if (!close_trace(trace.release()) && result == search_solved)
        fatal(exit_files, text_trace_lost, trace_name);
    return exit_done;
}

void program_clear() {
    // From the top down: the node file is written back with the numbering
    // of the board it was made for, before the board clears it.
    run_settings_clear();
    display_clear();
    search_clear();
    deadlock_clear();
    memory_clear();
    stacks_clear();
    board_clear();
}
