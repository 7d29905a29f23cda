#include "treecopy.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>
#include <vector>

#include "fileops.h"
#include "sysutil.h"

namespace {

constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A name for an entry being written beside its place: no backup entry is
// named like it, as it begins with ".ovixrestore-" and random letters.
std::string temporaryName() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char bytes[12];
    std::string name = ".ovixrestore-";
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        return name + std::to_string(::getpid());
    }
    for (unsigned char byte : bytes) {
        name += kLetters[byte % 36];
    }
    return name;
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Renames from to to in the folder only when to is free: EEXIST when it is
// taken (also by an entry made meanwhile).
int renameFree(int folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // A file system without RENAME_NOREPLACE: a link fails on a taken name.
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) {
        return errno;
    }
    ::unlinkat(folder, from.c_str(), 0);
    return 0;
}

class TreeCopy {
public:
    TreeCopy(std::vector<CopyProblem>& problemList, int target, const TreeCopyOptions& copyOptions,
             TreeCopyStats& copyStats)
        : problems(problemList), options(copyOptions), stats(copyStats) {
        targets.push_back(folderTarget(target, false));
    }
    ~TreeCopy() {
        for (std::size_t i = 1; i < targets.size(); ++i) {
            ::close(targets[i].fd);
        }
    }
    TreeCopy(const TreeCopy&) = delete;
    TreeCopy& operator=(const TreeCopy&) = delete;

    // What the walk of the source calls: each entry goes into the target
    // folder of its parent, the top of the stack.
    bool visit(const WalkEntry& entry) {
        const Target& folder = targets.back();
        if (S_ISDIR(entry.st.st_mode)) {
            return subfolder(folder, entry);
        }
        if (S_ISREG(entry.st.st_mode)) {
            file(folder, entry);
        } else if (S_ISLNK(entry.st.st_mode)) {
            link(folder, entry);
        } else {
            fail(entry.path, "not a file, folder or link");
        }
        return true;
    }

    // A folder's content is written: its attributes and times now.
    void leave(const WalkEntry& entry) {
        const Target folder = targets.back();
        targets.pop_back();
        UniqueFd owned(folder.fd);
        if (!folder.made && options.whenTaken) {
            return;  // a folder the target had keeps what it has
        }
        if (int error = copyAttributes(entry.fd, folder.fd, options.ids); error != 0) {
            fail(entry.path, errorText(error));
        }
        const struct timespec times[2] = {entry.st.st_atim, entry.st.st_mtim};
        if (::futimens(folder.fd, times) != 0) {
            fail(entry.path, errorText(errno));
        }
    }

    void fail(const std::string& path, const std::string& reason) {
        problems.push_back({path, reason});
    }

private:
    // A target folder of the walk: its descriptor, whether this copy made
    // it, and its owner (for ownerFromFolder).
    struct Target {
        int fd;
        bool made;
        uid_t uid;
        gid_t gid;
    };

    // The first copy of a file with further names: its path (the same
    // below the source and the target) and its inode in the target.
    struct CopiedFile {
        std::string path;
        dev_t device;
        ino_t inode;
    };

    static Target folderTarget(int fd, bool made) {
        struct stat st = {};
        ::fstat(fd, &st);
        return {fd, made, st.st_uid, st.st_gid};
    }

    // The owner an entry made in folder gets; false: the caller's.
    bool ownerFor(const Target& folder, const struct stat& backup, uid_t& uid, gid_t& gid) const {
        if (options.owner && options.owner(backup, uid, gid)) {
            return true;
        }
        if (options.ownerFromFolder) {
            uid = folder.uid;
            gid = folder.gid;
            return true;
        }
        return false;
    }

    // Owner first (it clears set-id bits), then the mode: of the open entry.
    int setOwnerMode(const Target& folder, int fd, const struct stat& backup) const {
        uid_t uid;
        gid_t gid;
        if (ownerFor(folder, backup, uid, gid) && ::fchown(fd, uid, gid) != 0) {
            return errno;
        }
        return ::fchmod(fd, backup.st_mode & 07777 & ~kSetIdBits) == 0 ? 0 : errno;
    }

    bool subfolder(const Target& parent, const WalkEntry& entry) {
        const char* name = entry.name.c_str();
        bool made = ::mkdirat(parent.fd, name, 0700) == 0;
        if (!made && errno != EEXIST) {
            fail(entry.path, errorText(errno));
            return false;
        }
        // An existing link or file in its place is not followed nor removed.
        UniqueFd target(::openat(parent.fd, name, kFolderFlags));
        if (!target.valid()) {
            fail(entry.path, errno == ELOOP || errno == ENOTDIR ? "a link or file is in its place"
                                                                : errorText(errno));
            return false;
        }
        if (made || !options.whenTaken) {
            if (int error = setOwnerMode(parent, target.get(), entry.st); error != 0) {
                fail(entry.path, errorText(error));
            }
        }
        targets.push_back(folderTarget(target.release(), made));
        return true;
    }

    void file(const Target& folder, const WalkEntry& entry) {
        const auto first = entry.st.st_nlink > 1
                               ? copiedFiles.find({entry.st.st_dev, entry.st.st_ino})
                               : copiedFiles.end();
        if (first != copiedFiles.end() && linkTo(first->second, folder, entry)) {
            return;
        }
        UniqueFd source;
        struct stat st;
        if (int error = openEntry(entry.folderFd, entry.name, false, source, st); error != 0) {
            fail(entry.path, errorText(error));
            return;
        }
        const std::string temp = temporaryName();
        UniqueFd target(::openat(folder.fd, temp.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!target.valid()) {
            fail(entry.path, errorText(errno));
            return;
        }
        int error = copyData(source.get(), target.get());
        if (error == 0) {
            error = copyAttributes(source.get(), target.get(), options.ids);
        }
        if (error == 0) {
            error = setOwnerMode(folder, target.get(), st);
        }
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (error == 0 && (::futimens(target.get(), times) != 0 || ::fsync(target.get()) != 0)) {
            error = errno;
        }
        if (error != 0) {
            ::unlinkat(folder.fd, temp.c_str(), 0);
            fail(entry.path, errorText(error));
            return;
        }
        struct stat made;
        if (place(folder, temp, entry) && first == copiedFiles.end() && st.st_nlink > 1 &&
            ::fstat(target.get(), &made) == 0) {
            copiedFiles[{st.st_dev, st.st_ino}] = {entry.path, made.st_dev, made.st_ino};
        }
    }

    // Makes the entry a further name of the file copied first. False when
    // it could not be linked: the file is then copied.
    bool linkTo(const CopiedFile& first, const Target& folder, const WalkEntry& entry) {
        UniqueFd parent;
        if (openBeneath(targets.front().fd, parentOf(first.path), O_RDONLY | O_DIRECTORY, parent) !=
            0) {
            return false;
        }
        const std::string temp = temporaryName();
        if (::linkat(parent.get(), baseOf(first.path).c_str(), folder.fd, temp.c_str(), 0) != 0) {
            return false;
        }
        struct stat made;
        // Only the inode this copy wrote: never one put there meanwhile.
        if (::fstatat(folder.fd, temp.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0 ||
            made.st_dev != first.device || made.st_ino != first.inode) {
            ::unlinkat(folder.fd, temp.c_str(), 0);
            return false;
        }
        place(folder, temp, entry);
        return true;
    }

    void link(const Target& folder, const WalkEntry& entry) {
        std::vector<char> buffer(4096);
        ssize_t length =
            ::readlinkat(entry.folderFd, entry.name.c_str(), buffer.data(), buffer.size());
        if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) {
            fail(entry.path, length < 0 ? errorText(errno) : "link target too long");
            return;
        }
        const std::string destination(buffer.data(), static_cast<std::size_t>(length));
        const std::string temp = temporaryName();
        if (::symlinkat(destination.c_str(), folder.fd, temp.c_str()) != 0) {
            fail(entry.path, errorText(errno));
            return;
        }
        uid_t uid;
        gid_t gid;
        const struct timespec times[2] = {entry.st.st_atim, entry.st.st_mtim};
        // The link's own owner and time, through its folder, never followed.
        if ((ownerFor(folder, entry.st, uid, gid) &&
             ::fchownat(folder.fd, temp.c_str(), uid, gid, AT_SYMLINK_NOFOLLOW) != 0) ||
            ::utimensat(folder.fd, temp.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(entry.path, errorText(errno));
            ::unlinkat(folder.fd, temp.c_str(), 0);
            return;
        }
        place(folder, temp, entry);
    }

    // Puts the finished temporary entry in place of the entry's name, as
    // the options say for a taken name. True when it was put in place.
    bool place(const Target& folder, const std::string& temp, const WalkEntry& entry) {
        const std::string& name = entry.name;
        struct stat existing;
        const bool taken = ::fstatat(folder.fd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
        TakenName decision = TakenName::Replace;
        if (taken && S_ISDIR(existing.st_mode)) {
            decision = TakenName::Keep;
            fail(entry.path, "a folder is in its place");
        } else if (taken && options.whenTaken) {
            decision = options.whenTaken(entry.path, existing);
        }
        int error = 0;
        switch (decision) {
            case TakenName::Keep:
                ::unlinkat(folder.fd, temp.c_str(), 0);
                stats.kept += S_ISDIR(existing.st_mode) ? 0 : 1;
                return false;
            case TakenName::Beside:
                error = ::renameat(folder.fd, temp.c_str(), folder.fd,
                                   (name + TREECOPY_BESIDE_SUFFIX).c_str()) == 0
                            ? 0
                            : errno;
                stats.beside += error == 0 ? 1 : 0;
                break;
            case TakenName::Replace:
                // Where the target may take new entries meanwhile (mail),
                // a name that was free is never overwritten.
                error = taken || !options.whenTaken
                            ? (::renameat(folder.fd, temp.c_str(), folder.fd, name.c_str()) == 0
                                   ? 0
                                   : errno)
                            : renameFree(folder.fd, temp, name);
                if (error == EEXIST) {
                    ::unlinkat(folder.fd, temp.c_str(), 0);
                    ++stats.kept;
                    return false;
                }
                stats.copied += error == 0 ? 1 : 0;
                break;
        }
        if (error != 0) {
            ::unlinkat(folder.fd, temp.c_str(), 0);
            fail(entry.path, errorText(error));
            return false;
        }
        return decision == TakenName::Replace;
    }

    std::vector<CopyProblem>& problems;
    const TreeCopyOptions& options;
    TreeCopyStats& stats;
    // The target folders of the folders being walked, innermost last: the
    // first is borrowed, the others are owned.
    std::vector<Target> targets;
    // Files with further names copied so far, by their inode in the backup.
    std::map<std::pair<dev_t, ino_t>, CopiedFile> copiedFiles;
};

}  // namespace

TreeCopyOptions ownersMappedBy(const IdMap& ids) {
    TreeCopyOptions options;
    options.ids = &ids;
    options.owner = [&ids](const struct stat& backup, uid_t& uid, gid_t& gid) {
        uid = backup.st_uid;
        gid = backup.st_gid;
        if (!ids.user || !ids.user(uid)) {
            uid = 0;
        }
        if (!ids.group || !ids.group(gid)) {
            gid = 0;
        }
        return true;
    };
    return options;
}

bool copyTreeInto(const std::string& source, const std::string& target,
                  std::vector<CopyProblem>& problems, const TreeCopyOptions& options,
                  TreeCopyStats* stats) {
    problems.clear();
    UniqueFd sourceFd;
    if (const int error = openFolder(source, sourceFd); error != 0) {
        problems.push_back({"", source + ": " + errorText(error)});
        return false;
    }
    return copyTreeInto(sourceFd.get(), target, problems, options, stats);
}

bool copyTreeInto(int source, const std::string& target, std::vector<CopyProblem>& problems,
                  const TreeCopyOptions& options, TreeCopyStats* stats) {
    problems.clear();
    makeDirectories(target, 0755);
    UniqueFd targetFd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!targetFd.valid()) {
        problems.push_back({"", target + ": " + errorText(errno)});
        return false;
    }
    TreeCopyStats unused;
    TreeCopy copy(problems, targetFd.get(), options, stats != nullptr ? *stats : unused);
    WalkHandlers walk;
    walk.openFiles = false;
    walk.visit = [&copy](const WalkEntry& entry) { return copy.visit(entry); };
    walk.leave = [&copy](const WalkEntry& entry) { copy.leave(entry); };
    walk.problem = [&copy](const std::string& path, int error) {
        copy.fail(path, errorText(error));
    };
    walkBeneath(source, walk);
    return problems.empty();
}
