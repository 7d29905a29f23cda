/*
 * Creates a temporary file beside a target with mkostemp and sets its mode. On commit it writes,
 * syncs, closes and renames that file over the target; discard and the destructor unlink whatever
 * was not committed. A non-empty tempPath_ marks an uncommitted temporary file, so commit clears
 * it after the rename to keep discard from removing the new target.
 */
#include "pendingfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

bool isPendingName(const std::string& name, const std::string& prefix) {
    // Six is the number of X's that mkostemp replaces: with prefix "x.tmp", the name "x.tmpAb12Cd"
    // (5 + 6 characters) passes, while "x.tmpAb12" and "x.tmpAb12C-" do not.
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    for (std::size_t i = prefix.size(); i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) {
            return false;
        }
    }
    return true;
}

PendingFile::~PendingFile() {
    discard();
}

bool PendingFile::open(const std::string& target, mode_t mode, const std::string& tempPrefix) {
    // Opening again on the same object first removes the earlier temporary file.
    discard();
    if (isDirectory(target)) {
        error_ = EISDIR;
        return false;
    }
    std::string pattern = target + PENDING_SUFFIX "XXXXXX";
    if (!tempPrefix.empty()) {
        std::size_t slash = target.rfind('/');
        pattern = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) +
                  tempPrefix + "XXXXXX";
    }
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    // mkostemp creates the file exclusively and rewrites the X's in the buffer in place, so the
    // real path is read back from name.
    UniqueFd fd(::mkostemp(name.data(), O_CLOEXEC));
    if (!fd.valid()) {
        error_ = errno;
        return false;
    }
    const std::string tempPath(name.data());
    if (::fchmod(fd.get(), mode) != 0) {
        error_ = errno;
        ::unlink(tempPath.c_str());
        return false;
    }
    target_ = target;
    tempPath_ = tempPath;
    fd_ = std::move(fd);
    return true;
}

bool PendingFile::commit(const std::string& content) {
    if (!fd_.valid()) {
        error_ = EBADF;
        return false;
    }
    bool ok = writeAll(fd_.get(), content) && ::fsync(fd_.get()) == 0;
    int error = ok ? 0 : errno;
    // A failing close counts only when everything before it succeeded, so error keeps the first
    // errno of the sequence.
    if (::close(fd_.release()) != 0 && ok) {
        ok = false;
        error = errno;
    }
    // The data is flushed before the rename, never after it.
    if (ok && ::rename(tempPath_.c_str(), target_.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        error_ = error;
        discard();
        return false;
    }
    // Clearing the path marks the file as committed; discard and the destructor then leave the new
    // target in place.
    tempPath_.clear();
    return true;
}

void PendingFile::discard() {
    // After a commit the descriptor has already been released, so only an uncommitted open file is
    // closed here.
    fd_.reset();
    if (!tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

bool writeFileAtomic(const std::string& path, const std::string& content, mode_t mode) {
    PendingFile file;
    return file.open(path, mode) && file.commit(content);
}
