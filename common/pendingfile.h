// A file that replaces its target whole or not at all. It is created as a
// temporary file beside the target (so that creating it proves the target's
// folder can take the new file) and renamed over the target only when
// committed; until then readers of the target see the old file.
#ifndef OVIX_COMMON_PENDINGFILE_H
#define OVIX_COMMON_PENDINGFILE_H

#include <sys/types.h>

#include <string>

#include "sysutil.h"

// What the temporary file's name adds to the target's name (or to a
// tempPrefix): this and six letters or digits.
#define PENDING_SUFFIX ".tmp"

// True when name is prefix followed by six letters or digits, as the
// temporary files that open() makes with that prefix are named.
bool isPendingName(const std::string& name, const std::string& prefix);

class PendingFile {
public:
    PendingFile() = default;
    // Removes the temporary file unless it was committed.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Creates the temporary file for target with the given mode. It is
    // named target + ".tmpXXXXXX", or, with a tempPrefix, placed in target's
    // folder as tempPrefix + "XXXXXX" (for writers that must recognise their
    // own leftovers). False when it cannot be created, or when target is a
    // folder (it could never be replaced).
    bool open(const std::string& target, mode_t mode, const std::string& tempPrefix = "");

    // The temporary file's descriptor while it is open, else -1: for
    // content written by other means than commit, such as a copy.
    int fd() const { return fd_.get(); }

    // The temporary file's path while it is open, else empty.
    const std::string& tempPath() const { return tempPath_; }

    // Writes content, flushes it to disk and renames the temporary file over
    // the target. False on failure, the target untouched and the temporary
    // file removed.
    bool commit(const std::string& content);

    // Removes the temporary file; the target stays as it was.
    void discard();

    // The errno value of the last failure of open or commit, 0 before any.
    int error() const { return error_; }

private:
    std::string target_;
    std::string tempPath_;
    UniqueFd fd_;
    int error_ = 0;
};

// Replaces path with content: writes a temporary file in the same folder with
// the given mode, flushes it and renames it over path, so a reader sees the
// old file or the new one, never a half-written one. False on failure, in
// which case path is untouched and the temporary file is removed.
bool writeFileAtomic(const std::string& path, const std::string& content, mode_t mode);

#endif
