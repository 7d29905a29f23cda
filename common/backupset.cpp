#include "backupset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

std::string backupStamp(const struct tm& day) {
    int year = (day.tm_year + 1900) % 100;
    std::string twoDigits = (year < 10 ? "0" : "") + std::to_string(year);
    return std::to_string(day.tm_mday) + "-" + std::to_string(day.tm_mon + 1) + "-" + twoDigits;
}

std::string backupSetRoot(const std::string& location, const std::string& stamp) {
    return location + "/" BACKUPSET_PREFIX "-" + stamp;
}

std::string setPath(const std::string& root, const char* relative) {
    return root + "/" + relative;
}

bool isSafeSetFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (char c : name) {
        unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || u < 0x20 || u == 0x7f) {
            return false;
        }
    }
    return true;
}

namespace {

constexpr mode_t kLocationFolderMode = 0755;

// Owned by root and closed to writers other than root.
bool isClosedFolder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Opens name in parent as a folder, never through a link; -1 with errno.
int openFolderAt(int parent, const std::string& name) {
    return ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool isLinkAt(int parent, const std::string& name) {
    struct stat st;
    return ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

LocationStatus openBackupLocation(const std::string& location, bool create, UniqueFd& folder,
                                  std::string& offending) {
    folder.reset();
    offending.clear();
    const bool absolute = !location.empty() && location[0] == '/';
    std::string walked = absolute ? "/" : ".";
    UniqueFd current(::open(walked.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat st;
    if (!current.valid() || ::fstat(current.get(), &st) != 0) {
        return LocationStatus::Unusable;
    }
    if (!isClosedFolder(st)) {
        offending = walked;
        return LocationStatus::Unsafe;
    }
    std::size_t start = 0;
    while (start < location.size()) {
        std::size_t slash = location.find('/', start);
        std::size_t end = slash == std::string::npos ? location.size() : slash;
        const std::string name = location.substr(start, end - start);
        start = end + 1;
        if (name.empty() || name == ".") {
            continue;
        }
        walked = walked == "/" ? "/" + name : walked + "/" + name;
        UniqueFd next(openFolderAt(current.get(), name));
        if (!next.valid() && errno == ENOENT && create &&
            (::mkdirat(current.get(), name.c_str(), kLocationFolderMode) == 0 || errno == EEXIST)) {
            next.reset(openFolderAt(current.get(), name));
        }
        if (!next.valid()) {
            if (isLinkAt(current.get(), name)) {
                offending = walked;
                return LocationStatus::Unsafe;
            }
            return LocationStatus::Unusable;
        }
        if (::fstat(next.get(), &st) != 0) {
            return LocationStatus::Unusable;
        }
        if (!isClosedFolder(st)) {
            offending = walked;
            return LocationStatus::Unsafe;
        }
        current = std::move(next);
    }
    folder = std::move(current);
    return LocationStatus::Safe;
}

int makeBackupFolderAt(int parent, const std::string& name, UniqueFd& folder) {
    folder.reset();
    if (::mkdirat(parent, name.c_str(), kBackupFolderMode) != 0 && errno != EEXIST) {
        return errno;
    }
    UniqueFd opened(openFolderAt(parent, name));
    if (!opened.valid()) {
        return errno;
    }
    // Through the folder's own descriptor: whatever the name points to by
    // now, only this folder is changed.
    if (::fchmod(opened.get(), kBackupFolderMode) != 0 || ::fchown(opened.get(), 0, 0) != 0) {
        return errno;
    }
    folder = std::move(opened);
    return 0;
}
