/*
 * Wraps POSIX file calls, each returning 0 or an errno value. listFolder opens a path and reads it
 * with readdir, while readFolderAt reads an already open descriptor through getdents64, and
 * listFolderAt and removeLeftoversAt build on it. walkTree opens the root without following a link
 * and turns walkBeneath's stat records into TreeEntry values through infoOf. copyOpenFile fills a
 * PendingFile through copyData, which tries copySparse on regular files and falls back to
 * copyStream when that answers EOPNOTSUPP.
 */
#include "fileops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pendingfile.h"
#include "safetree.h"
#include "sysutil.h"

namespace {

// Kinds other than regular file, folder and link keep FileInfo's default type. The mask drops the
// file-type bits and keeps permission, set-id and sticky bits: st_mode 0100755 gives 0755.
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
    // On failure the descriptor is closed here, since the caller has handed it over either way; on
    // success closedir closes it.
    DIR* dir = ::fdopendir(folderFd);
    if (dir == nullptr) {
        int error = errno;
        ::close(folderFd);
        return error;
    }
    // readdir returns null both at the end and on an error, so errno is cleared before each call
    // to tell the two apart.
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
    // A link as the last component fails (ELOOP or ENOTDIR), and anything but a folder fails with
    // ENOTDIR; links in earlier components are still followed.
    return ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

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
    std::vector<FolderEntry> entries;
    const int error = readFolderAt(folderFd, entries);
    for (FolderEntry& entry : entries) {
        names.push_back(std::move(entry.name));
    }
    return error;
}

// The rewind matters because a descriptor keeps its folder position: a second listing through the
// same descriptor would otherwise start at the end and find nothing.
int readFolderAt(int folderFd, std::vector<FolderEntry>& entries) {
    entries.clear();
    // Straight from the descriptor: no second opening of the folder.
    if (::lseek(folderFd, 0, SEEK_SET) < 0) {
        return errno;
    }
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const long n = ::syscall(SYS_getdents64, folderFd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            break;
        }
        // Records vary in length: an 8-byte inode and offset, the record length at byte 16, the
        // type at byte 18 and the NUL-terminated name from byte 19. Stepping by the record length
        // reaches the next record; memcpy reads it without assuming alignment.
        for (long at = 0; at < n;) {
            // struct linux_dirent64: inode, offset, record length, type, name.
            const char* record = buffer.data() + at;
            unsigned short length;
            std::memcpy(&length, record + 16, sizeof length);
            const unsigned char type = static_cast<unsigned char>(record[18]);
            std::string name(record + 19);
            if (name != "." && name != "..") {
                entries.push_back({std::move(name), type});
            }
            at += length;
        }
    }
    std::sort(entries.begin(), entries.end(),
              [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
    return 0;
}

// Best effort: listing and unlink failures are ignored. unlinkat with flags 0 fails on a folder,
// so only non-folders that match isPendingName are removed.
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
    // Only a root that cannot be opened is handled here, recorded under the empty path; later
    // failures arrive through the problem handler.
    UniqueFd rootFd(openFolderAt(AT_FDCWD, root.c_str()));
    if (!rootFd.valid()) {
        const int error = errno;
        if (errors != nullptr) {
            errors->push_back({"", error});
        }
        return error;
    }
    WalkHandlers handlers;
    handlers.visit = [&visit](const WalkEntry& entry) {
        return visit(TreeEntry{entry.path, infoOf(entry.st)});
    };
    handlers.problem = [errors](const std::string& path, int error) {
        if (errors != nullptr) {
            errors->push_back({path, error});
        }
    };
    return walkBeneath(rootFd.get(), handlers);
}

namespace {

// Copies length bytes from offset in of from to offset out of to: in the
// kernel where it can, through a bounded buffer where it cannot. Stops
// early at the end of from. Adds what was copied to *bytes.
int copyRange(int from, off_t in, int to, off_t out, off_t length, bool& kernel, long long* bytes) {
    // kernel belongs to the caller, so after one fallback to the buffer every later range of the
    // same copy skips the kernel attempt.
    while (length > 0) {
        ssize_t n;
        if (kernel) {
            // Each call moves at most 1 GiB. Given offset pointers, copy_file_range advances in
            // and out itself, as pread and pwrite do below.
            const std::size_t chunk = static_cast<std::size_t>(std::min<off_t>(length, 1 << 30));
            n = ::copy_file_range(from, &in, to, &out, chunk, 0);
            // These errors mean the kernel cannot copy between this pair and nothing was copied,
            // so the same chunk is retried through the buffer.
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
            const std::size_t chunk = static_cast<std::size_t>(
                std::min<off_t>(length, static_cast<off_t>(sizeof buffer)));
            n = ::pread(from, buffer, chunk, in);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return errno;
            }
            for (ssize_t done = 0; done < n;) {
                ssize_t w =
                    ::pwrite(to, buffer + done, static_cast<std::size_t>(n - done), out + done);
                if (w < 0 && errno != EINTR) {
                    return errno;
                }
                done += w > 0 ? w : 0;
            }
            in += n;
            out += n;
        }
        // Nothing read means from ended before length was reached. That is not an error, and the
        // caller sets the final length.
        if (n == 0) {
            return 0;  // from ended early: it shrank meanwhile
        }
        length -= n;
        if (bytes != nullptr) {
            *bytes += n;
        }
    }
    return 0;
}

// Copies a regular file's data from its current offset, leaving its holes
// holes: only the ranges SEEK_DATA finds are written, and the copy takes
// the source's length at the end. ENXIO-less file systems (EINVAL) give
// EOPNOTSUPP, for the caller to copy as a stream.
int copySparse(int from, int to, long long* bytes) {
    // Data at offset d of from goes to offset base + d - start of to: with start 100 and base 0, a
    // range found at 4096 lands at 3996.
    const off_t start = ::lseek(from, 0, SEEK_CUR);
    const off_t base = ::lseek(to, 0, SEEK_CUR);
    if (start < 0 || base < 0) {
        return EOPNOTSUPP;
    }
    bool kernel = true;
    off_t at = start;
    for (;;) {
        const off_t data = ::lseek(from, at, SEEK_DATA);
        if (data < 0 && errno == ENXIO) {
            break;  // nothing but a hole up to the end
        }
        if (data < 0) {
            // EINVAL on the first probe means the file system lacks SEEK_DATA. Nothing has been
            // copied yet, so the stream copy can start over cleanly; a later EINVAL is returned as
            // is.
            return at == start && errno == EINVAL ? EOPNOTSUPP : errno;
        }
        off_t hole = ::lseek(from, data, SEEK_HOLE);
        if (hole < 0) {
            return errno;
        }
        if (int error = copyRange(from, data, to, base + data - start, hole - data, kernel, bytes);
            error != 0) {
            return error;
        }
        at = hole;
    }
    // A file that grew or shrank meanwhile is copied at its length now.
    const off_t end = ::lseek(from, 0, SEEK_END);
    if (end < 0 || ::ftruncate(to, base + std::max<off_t>(end - start, 0)) != 0 ||
        ::lseek(to, 0, SEEK_END) < 0) {
        return errno;
    }
    return 0;
}

// Copies the rest of from to to as a stream: pipes and such.
int copyStream(int from, int to, long long* bytes) {
    for (;;) {
        char buffer[128 * 1024];
        ssize_t n = readSome(from, buffer, sizeof buffer);
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return 0;
        }
        if (!writeAll(to, buffer, static_cast<std::size_t>(n))) {
            return errno;
        }
        if (bytes != nullptr) {
            *bytes += n;
        }
    }
}

}  // namespace

int copyData(int from, int to, long long* bytes) {
    struct stat st;
    if (::fstat(from, &st) == 0 && S_ISREG(st.st_mode)) {
        long long copied = 0;
        // The bytes are added even on failure, so *bytes counts what was written. EOPNOTSUPP comes
        // only before any range is copied, so the stream copy neither repeats nor skips data.
        int error = copySparse(from, to, &copied);
        if (bytes != nullptr) {
            *bytes += copied;
        }
        if (error != EOPNOTSUPP) {
            return error;
        }
    }
    return copyStream(from, to, bytes);
}

int copyFile(const std::string& from, const std::string& to) {
    // O_NONBLOCK keeps the open from waiting for a FIFO's writer; copyOpenFile then refuses the
    // FIFO with EINVAL.
    UniqueFd source(::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (!source.valid()) {
        return errno;
    }
    return copyOpenFile(source.get(), to);
}

int copyOpenFile(int source, const std::string& to) {
    struct stat st;
    if (::fstat(source, &st) != 0) {
        return errno;
    }
    if (!S_ISREG(st.st_mode)) {
        return EINVAL;
    }
    PendingFile copy;
    // The copy is created with permission bits only; the set-id bits come from fchmod after
    // fchown, where they survive.
    if (!copy.open(to, st.st_mode & 0777)) {
        return copy.error();
    }
    int error = copyData(source, copy.fd());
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
