#include "backupset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

#include "fileops.h"
#include "filetext.h"
#include "pendingfile.h"
#include "safetree.h"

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

const ConfCopyFolder kWebConfCopy = {
    SET_WEB_DOMAINS_FOLDER,
    "httpd.conf",
    {SET_WEB_DOMAINS_FILE, SET_WEBSPACE_PATH_FILE, SET_AWSTATS_FOLDER, SET_WEB_OWNERS_FILE,
     SET_WEB_CONF_NAME_FILE}};
const ConfCopyFolder kDnsConfCopy = {
    SET_DNS_DOMAINS_FOLDER,
    "named.conf",
    {SET_DNS_ADDRESSES_FILE, SET_DNS_ZONE_NAMES_FILE, SET_DNS_CONF_NAME_FILE}};

namespace {

constexpr mode_t kLocationFolderMode = 0755;

bool isOwnFile(const ConfCopyFolder& folder, const std::string& name) {
    const std::string path = std::string(folder.folder) + "/" + name;
    return std::any_of(folder.ownFiles.begin(), folder.ownFiles.end(),
                       [&](const char* own) { return path == own; });
}

bool hasEntry(const std::vector<SetEntry>& entries, const std::string& name) {
    return std::any_of(entries.begin(), entries.end(),
                       [&](const SetEntry& entry) { return entry.name == name; });
}

// A temporary file PendingFile left beside another entry of entries.
bool isLeftover(const std::string& name, const std::vector<SetEntry>& entries) {
    return std::any_of(entries.begin(), entries.end(), [&](const SetEntry& entry) {
        return isPendingName(name, entry.name + PENDING_SUFFIX);
    });
}

// Owned by root and closed to writers other than root.
bool isClosedFolder(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// The whole of the regular file name of the open folder, never through a
// link. 0 or the errno value.
int readEntry(int folder, const std::string& name, std::string& content) {
    UniqueFd file;
    struct stat st;
    if (const int error = openEntry(folder, name, false, file, st); error != 0) {
        return error;
    }
    return readWholeFd(file.get(), content);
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

std::string confCopyName(const ConfCopyFolder& folder, const std::string& confFile) {
    std::string name = confFile.substr(confFile.rfind('/') + 1);
    return isSafeSetFileName(name) && !isOwnFile(folder, name) ? name : std::string();
}

std::string chooseConfCopy(const ConfCopyFolder& folder, const std::vector<SetEntry>& entries,
                           const std::string* recorded) {
    if (hasEntry(entries, folder.fixedName)) {
        return folder.fixedName;
    }
    if (recorded != nullptr) {
        return confCopyName(folder, *recorded) == *recorded ? *recorded : std::string();
    }
    std::string found;
    for (const SetEntry& entry : entries) {
        if (!entry.regular || isOwnFile(folder, entry.name) || isLeftover(entry.name, entries)) {
            continue;
        }
        if (!found.empty()) {
            return std::string();  // which one was the copy cannot be told
        }
        found = entry.name;
    }
    return found;
}

int readConfCopy(const std::string& setRoot, const ConfCopyFolder& folder, std::string& path,
                 std::vector<std::string>& lines) {
    lines.clear();
    path = setPath(setRoot, folder.folder);
    // The set may be somebody else's: beneath its root, never through a link.
    UniqueFd root;
    UniqueFd opened;
    if (const int error = openFolder(setRoot, root); error != 0) {
        return error;
    }
    if (const int error = openBeneath(root.get(), folder.folder, O_RDONLY | O_DIRECTORY, opened);
        error != 0) {
        return error;
    }
    std::vector<std::string> names;
    if (const int error = listFolderAt(opened.get(), names); error != 0) {
        return error;
    }
    std::vector<SetEntry> entries;
    for (const std::string& name : names) {
        struct stat st;
        const bool regular = ::fstatat(opened.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                             S_ISREG(st.st_mode);
        entries.push_back({name, regular});
    }
    std::string recorded;
    const bool hasRecord = hasEntry(entries, SET_CONF_NAME_RECORD);
    if (hasRecord) {
        const std::string record = path + "/" SET_CONF_NAME_RECORD;
        if (const int error = readEntry(opened.get(), SET_CONF_NAME_RECORD, recorded); error != 0) {
            path = record;
            return error;
        }
        if (!recorded.empty() && recorded.back() == '\n') {
            recorded.pop_back();
        }
    }
    const std::string name = chooseConfCopy(folder, entries, hasRecord ? &recorded : nullptr);
    if (name.empty()) {
        return hasRecord ? EINVAL : ENOENT;
    }
    path += "/" + name;
    std::string content;
    if (const int error = readEntry(opened.get(), name, content); error != 0) {
        return error;
    }
    std::istringstream text(content);
    for (std::string line; std::getline(text, line);) {
        lines.push_back(line);
    }
    return 0;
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
