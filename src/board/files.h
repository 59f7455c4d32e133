// The run's own files where other users may reach them: a folder reached
// without following a link that another user could have planted, the test
// of a folder that others can write to, and the lock a run holds on each of
// its files. At the bottom, as both the trace file and the node file use it.
#pragma once

#include <sys/stat.h>

/// True when users other than the run's own may make, remove or replace
/// names in the folder that st describes: it is writable by its group or by
/// everyone, or it belongs to another user who is not root (root may do all
/// of that anywhere, and is trusted as the system itself is).
bool others_may_write(const struct stat& folder);

/// Opens the folder of path, everything before its last "/" (the current
/// folder when there is none), for use with the *at calls, and points name
/// at what follows that "/". The folder is reached one name at a time, as
/// the system would reach it, but a link on the way is followed only when
/// it could not have been planted by another user: it stands in a folder
/// that no one else can write to (`others_may_write`), or it belongs to the
/// run's user or to root. A path that leads through any other link is not
/// followed: -1, as for a folder that cannot be opened.
int open_folder_of(const char* path, const char** name);

/// What taking the lock of a run on an open file gave.
enum class RunLock {
    held,         ///< this descriptor holds it until it is closed
    in_use,       ///< another run holds it, or someone else who may write the file
    read_locked,  ///< only locks that need no right to write are in the way
    unsupported,  ///< the file system has no locks: the file is used as it is
};

/// Takes the lock that marks fd's file as used by this run: a write lock on
/// the whole file, of the open file description (so that it stays while fd
/// is open, whatever else the process opens and closes). Only a descriptor
/// open for writing can take or hold such a lock; a user who may only read
/// the file can at most hold a read lock, which a run never takes, so such
/// a lock in the way is told apart from a run's.
RunLock lock_for_run(int fd);

/// A fresh empty file put in the place of name in folder, whose file old is
/// this user's regular file with a single name, that name itself and not a
/// link to it: made under a name of its own
/// in the same folder, locked for this run before anyone else can open it,
/// given old's permission bits and renamed over name. For a file that only
/// a lock of someone who may not write it keeps from this run: the old file
/// stays, unchanged, with whoever holds it. Returns the fresh file open for
/// reading and writing, or -1 when it cannot be had.
int take_place_of(int folder, const char* name, const struct stat& old);
