// Keeps a copy of a folder tree up to date in place, as the web role keeps
// the webspace copy and the AWStats configuration: one walk over the source
// that copies what is new or changed and leaves in the copy what the source
// no longer has. No temporary archive, no external program, and the working
// folder of the process is never changed.
//
// Never follows a symbolic link below the source root, on either side: a
// link is copied as a link, and an entry of the copy that is in the way of
// a folder is replaced, never entered. Files are written beside the copy
// and renamed into place when complete, so no file of the copy is ever left
// half-written.
#ifndef OVIXBACKUP_FOLDERCOPY_H
#define OVIXBACKUP_FOLDERCOPY_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "copyfilter.h"

// Why an entry of the source did not reach the copy.
enum class CopyProblem {
    Vanished,  // it disappeared while the copy ran
    Failed,    // it could not be read or written; error says why
    Special,   // a device, pipe or socket: not copied
};

struct CopyStats {
    long long filesCopied = 0;
    long long filesUnchanged = 0;  // same size and modification time: not copied again
    long long bytesCopied = 0;
    long long vanished = 0;
    long long failed = 0;
    long long special = 0;
};

// Told about every entry that did not reach the copy, with its path
// relative to the source root.
using CopyProblemHandler =
    std::function<void(CopyProblem problem, const std::string& path, int error)>;

// Prefix of the files a copy writes before renaming them into place; they
// lie directly in the copy's root, where no source entry of that name is
// ever copied (top-level dot entries are left out of the webspace).
#define FOLDERCOPY_TEMP_PREFIX ".ovixbackup-copy-"

// Refreshes the copy in the open folder destination from the folder source
// (followed if it is a link; nothing below it is). Regular files, folders
// and links are copied with mode, owner and modification time; a file whose
// copy has its size and modification time already is not copied again
// (mode and owner are still brought up to date). Nothing of the copy is
// removed, except leftovers of a copy that was killed and an entry in the
// way of a source folder. A source folder that is the copy itself is left
// out. Returns 0, or the errno value when source cannot be opened as a
// folder; every other problem goes to onProblem and into stats, and the
// rest is copied.
int refreshFolderCopy(const std::string& source, int destination, const CopyFilter& filter,
                      CopyStats& stats, const CopyProblemHandler& onProblem);

// Replaces target with a copy of the file source (a link as source is
// followed: the caller names it), written beside target and renamed over it
// when complete. Returns 0 or the errno value of the failure (EINVAL when
// source is not a regular file, EISDIR when target is a folder).
int copyFileReplacing(const std::string& source, const std::string& target, mode_t mode);

#endif
