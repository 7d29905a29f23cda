#include "fileops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pendingfile.h"
#include "sysutil.h"

namespace {

FileInfo infoOf(const struct stat& st) {
    FileInfo info;
    if (S_ISREG(st.st_mode)) {
        info.type = FileType::Regular;
    } else if (S_ISDIR(st.st_mode)) {
        info.type = FileType::Directory;
    } else if (S_ISLNK(st.st_mode)) {
        info.type = FileType::Symlink;
    }
    info.size = st.st_size;
    info.modified = st.st_mtim;
    info.mode = st.st_mode & 07777;
    info.owner = st.st_uid;
    info.group = st.st_gid;
    return info;
}

// Reads the names of an open folder (the descriptor is taken over).
int readNames(int folderFd, std::vector<std::string>& names) {
    DIR* dir = ::fdopendir(folderFd);
    if (dir == nullptr) {
        int error = errno;
        ::close(folderFd);
        return error;
    }
    errno = 0;
    while (const struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") {
            names.push_back(std::move(name));
        }
        errno = 0;
    }
    int error = errno;
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return error;
}

int openFolderAt(int parentFd, const char* name) {
    return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

struct Walk {
    const std::function<bool(const TreeEntry&)>& visit;
    std::vector<WalkError>* errors;
    int firstError = 0;

    void fail(const std::string& path, int error) {
        if (firstError == 0) {
            firstError = error;
        }
        if (errors != nullptr) {
            errors->push_back({path, error});
        }
    }

    // Walks the content of the open folder at relative path prefix.
    void folder(int folderFd, const std::string& prefix) {
        UniqueFd owned(folderFd);
        std::vector<std::string> names;
        int error = listFolderAt(folderFd, names);
        if (error != 0) {
            fail(prefix, error);
            return;
        }
        for (const std::string& name : names) {
            TreeEntry entry;
            entry.path = prefix.empty() ? name : prefix + "/" + name;
            struct stat st;
            if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(entry.path, errno);
                continue;
            }
            entry.info = infoOf(st);
            if (!visit(entry) || entry.info.type != FileType::Directory) {
                continue;
            }
            int childFd = openFolderAt(folderFd, name.c_str());
            if (childFd < 0) {
                fail(entry.path, errno);
                continue;
            }
            folder(childFd, entry.path);
        }
    }
};

}  // namespace

std::string errorText(int error) {
    return std::strerror(error);
}

int readFileInfo(const std::string& path, FileInfo& info) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        return errno;
    }
    info = infoOf(st);
    return 0;
}

long long fileSize(const std::string& path) {
    FileInfo info;
    return readFileInfo(path, info) == 0 ? static_cast<long long>(info.size) : 0;
}

int listFolder(const std::string& folder, std::vector<std::string>& names) {
    names.clear();
    int fd = openFolderAt(AT_FDCWD, folder.c_str());
    if (fd < 0) {
        return errno;
    }
    return readNames(fd, names);
}

int listFolderAt(int folderFd, std::vector<std::string>& names) {
    names.clear();
    int fd = openFolderAt(folderFd, ".");
    return fd < 0 ? errno : readNames(fd, names);
}

void removeLeftoversAt(int folderFd, const std::string& prefix) {
    std::vector<std::string> names;
    listFolderAt(folderFd, names);
    for (const std::string& name : names) {
        if (isPendingName(name, prefix)) {
            ::unlinkat(folderFd, name.c_str(), 0);  // a folder of that name stays
        }
    }
}

void removeLeftovers(const std::string& folder, const std::string& prefix) {
    UniqueFd fd(openFolderAt(AT_FDCWD, folder.c_str()));
    if (fd.valid()) {
        removeLeftoversAt(fd.get(), prefix);
    }
}

int walkTree(const std::string& root, const std::function<bool(const TreeEntry&)>& visit,
             std::vector<WalkError>* errors) {
    Walk walk{visit, errors};
    int rootFd = openFolderAt(AT_FDCWD, root.c_str());
    if (rootFd < 0) {
        walk.fail("", errno);
        return walk.firstError;
    }
    walk.folder(rootFd, "");
    return walk.firstError;
}

int copyData(int from, int to, long long* bytes) {
    bool kernel = true;
    for (;;) {
        ssize_t n;
        if (kernel) {
            n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS ||
                          errno == EOPNOTSUPP || errno == EPERM)) {
                kernel = false;
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return errno;
            }
        } else {
            char buffer[128 * 1024];
            n = readSome(from, buffer, sizeof buffer);
            if (n < 0) {
                return errno;
            }
            if (n > 0 && !writeAll(to, buffer, static_cast<std::size_t>(n))) {
                return errno;
            }
        }
        if (n == 0) {
            return 0;
        }
        if (bytes != nullptr) {
            *bytes += n;
        }
    }
}

int copyFile(const std::string& from, const std::string& to) {
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!source.valid()) {
        return errno;
    }
    struct stat st;
    if (::fstat(source.get(), &st) != 0) {
        return errno;
    }
    if (!S_ISREG(st.st_mode)) {
        return EINVAL;
    }
    PendingFile copy;
    if (!copy.open(to, st.st_mode & 0777)) {
        return copy.error();
    }
    int error = copyData(source.get(), copy.fd());
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    // The owner first: changing it clears set-id bits, which the mode
    // then puts back.
    if (error == 0 && (::fchown(copy.fd(), st.st_uid, st.st_gid) != 0 ||
                       ::fchmod(copy.fd(), st.st_mode & 07777) != 0)) {
        error = errno;
    }
    if (error != 0) {
        return error;
    }
    // The times last: commit writes nothing more, so they stay.
    if (::futimens(copy.fd(), times) != 0) {
        return errno;
    }
    return copy.commit("") ? 0 : copy.error();
}

int changeOwner(const std::string& path, uid_t owner, gid_t group) {
    return ::fchownat(AT_FDCWD, path.c_str(), owner, group, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int changeMode(const std::string& path, mode_t mode) {
    return ::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}
