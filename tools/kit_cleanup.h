// The kit's clean-up table: what the fatal path and an ending signal undo.
// Filled and emptied by the program, read by a signal handler: every entry
// is written whole before it is marked used, and unmarked before it changes.
#pragma once

#include <signal.h>
#include <sys/types.h>

namespace kit::cleanup {

/// The signals that end a run when sent to it, as for the solver.
inline constexpr int ending_signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM,
                                         SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM, SIGPROF};

/// A child's process group (its pid) to kill and wait for. Returns its
/// entry, or -1 when the table is full.
int add_group(pid_t pid);
void remove_group(int entry);

/// A file in the folder open as folder_fd: a temporary file to remove, or
/// a target this run made, removed only while the name is still that file
/// (dev, ino). Returns the entry, or -1 when the table is full.
int add_file(int folder_fd, const char* name, bool made, dev_t dev, ino_t ino);
void remove_file(int entry);

/// A folder of this run, removed with all it holds.
int add_folder(const char* path);
void remove_folder(int entry);

/// Kills and waits for every group, then removes every file and folder;
/// async-signal-safe.
void run_all();

/// Removes the folder path with all it holds, following no link;
/// async-signal-safe.
void remove_tree_at(int parent_fd, const char* name, int depth);

}  // namespace kit::cleanup
