#include "foldercopy.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "fileops.h"
#include "pendingfile.h"
#include "safetree.h"
#include "sysutil.h"

namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool sameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool newer(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// Gives an open copy the owner, mode and times of its source. The owner
// first: changing it clears set-id bits, which the mode then puts back.
int copyMetadata(int fd, const struct stat& st) {
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::fchown(fd, st.st_uid, st.st_gid) != 0 || ::fchmod(fd, st.st_mode & 07777) != 0 ||
        ::futimens(fd, times) != 0) {
        return errno;
    }
    return 0;
}

// Fills in a fresh random suffix for a temporary name.
std::string tempName() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[6] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        static unsigned counter = 0;
        unsigned value = static_cast<unsigned>(::getpid()) * 7919u + ++counter;
        for (unsigned char& byte : random) {
            byte = static_cast<unsigned char>(value);
            value = value * 31u + 17u;
        }
    }
    std::string name = FOLDERCOPY_TEMP_PREFIX;
    for (unsigned char byte : random) {
        name += kLetters[byte % (sizeof kLetters - 1)];
    }
    return name;
}

class FolderCopy {
public:
    FolderCopy(int destination, const CopyFilter& filter, CopyStats& stats,
               const CopyProblemHandler& onProblem)
        : top_(destination),
          folders_{{destination, {}, false, false}},
          filter_(filter),
          stats_(stats),
          onProblem_(onProblem) {
        struct stat st;
        if (::fstat(top_, &st) == 0) {
            topDevice_ = st.st_dev;
            topInode_ = st.st_ino;
        }
    }

    // What the walk of the source calls: each entry is copied into the copy
    // folder of its parent, the top of the stack.
    bool visit(const WalkEntry& entry) {
        if (entry.depth == 1 && filter_.topEntryFiltered(entry.name, S_ISDIR(entry.st.st_mode))) {
            return false;
        }
        const int copyFd = folders_.back().fd;
        if (S_ISDIR(entry.st.st_mode)) {
            return !filter_.folderFiltered(entry.name) && subfolder(copyFd, entry);
        }
        if (filter_.fileFiltered(entry.name)) {
            return true;
        }
        if (S_ISREG(entry.st.st_mode)) {
            file(entry.folderFd, copyFd, entry.name, entry.path, entry.st);
        } else if (S_ISLNK(entry.st.st_mode)) {
            link(entry.folderFd, copyFd, entry.name, entry.path, entry.st);
        } else {
            ++stats_.special;
            onProblem_(CopyProblem::Special, entry.path, 0);
        }
        return true;
    }

    // A folder's content is copied: its times last, as filling it changed
    // them.
    void leave(const WalkEntry& entry) {
        const CopyFolder folder = folders_.back();
        folders_.pop_back();
        UniqueFd copy(folder.fd);
        const struct stat& st = entry.st;
        // Access entries (a folder's default ones too) and user attributes,
        // when the source's status changed after the copy's.
        if (folder.made || newer(st.st_ctim, folder.before.st_ctim)) {
            if (int error = copyAttributes(entry.fd, copy.get()); error != 0) {
                report(CopyProblem::Failed, entry.path, error);
            }
        }
        // Entries written into the copy changed its times.
        const struct stat& was = folder.before;
        if (folder.made || folder.changed || was.st_uid != st.st_uid || was.st_gid != st.st_gid ||
            (was.st_mode & 07777) != (st.st_mode & 07777) || !sameTime(was.st_mtim, st.st_mtim)) {
            if (int error = copyMetadata(copy.get(), st); error != 0) {
                report(CopyProblem::Failed, entry.path, error);
            }
        }
    }

    void problem(const std::string& path, int error) {
        report(error == ENOENT ? CopyProblem::Vanished : CopyProblem::Failed, path, error);
    }

private:
    void report(CopyProblem problem, const std::string& path, int error) {
        ++(problem == CopyProblem::Vanished ? stats_.vanished : stats_.failed);
        onProblem_(problem, path, error);
    }

    // Opens (or makes) the copy of the source folder entry in the copy
    // folder copyFd and makes it the top of the stack. False when the
    // folder is left out.
    bool subfolder(int copyFd, const WalkEntry& entry) {
        if (entry.st.st_dev == topDevice_ && entry.st.st_ino == topInode_) {
            return false;  // the copy lies inside its source: never copy it into itself
        }
        UniqueFd copy;
        bool made = false;
        struct stat before = {};
        int error = openCopyFolder(copyFd, entry.name, copy, made);
        if (error == 0 && ::fstat(copy.get(), &before) != 0) {
            error = errno;
        }
        if (error != 0) {
            report(CopyProblem::Failed, entry.path, error);
            return false;
        }
        folders_.back().changed = folders_.back().changed || made;
        folders_.push_back({copy.release(), before, false, made});
        return true;
    }

    // Opens (or makes) the folder name in the copy; an entry that is not a
    // real folder is replaced, never followed.
    int openCopyFolder(int copyFd, const std::string& name, UniqueFd& folder, bool& made) {
        folder.reset(::openat(copyFd, name.c_str(), kOpenFolder));
        if (folder.valid()) {
            return 0;
        }
        made = true;
        if (errno == ENOTDIR || errno == ELOOP) {
            if (::unlinkat(copyFd, name.c_str(), 0) != 0) {
                return errno;
            }
        } else if (errno != ENOENT) {
            return errno;
        }
        if (::mkdirat(copyFd, name.c_str(), 0700) != 0) {
            return errno;
        }
        folder.reset(::openat(copyFd, name.c_str(), kOpenFolder));
        return folder.valid() ? 0 : errno;
    }

    void file(int sourceFd, int copyFd, const std::string& name, const std::string& path,
              const struct stat& listed) {
        // A further name of a file met before is linked to its copy.
        const auto linked =
            listed.st_nlink > 1 ? linked_.find({listed.st_dev, listed.st_ino}) : linked_.end();
        if (linked != linked_.end() && linkToCopy(linked->second, copyFd, name, path)) {
            return;
        }
        struct stat old;
        bool exists = ::fstatat(copyFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
        // A copy that shares its inode with another name while the source
        // does not would take the other name's metadata along.
        if (exists && S_ISREG(old.st_mode) && old.st_size == listed.st_size &&
            sameTime(old.st_mtim, listed.st_mtim) && (old.st_nlink == 1 || listed.st_nlink > 1)) {
            ++stats_.filesUnchanged;
            // Owner and mode differ, or the source's status changed since
            // the copy's (its attributes may have): the metadata again.
            if (old.st_uid != listed.st_uid || old.st_gid != listed.st_gid ||
                (old.st_mode & 07777) != (listed.st_mode & 07777) ||
                newer(listed.st_ctim, old.st_ctim)) {
                refreshMetadata(sourceFd, copyFd, name, path, listed);
            }
            remember(linked == linked_.end(), copyFd, name, path, listed);
            return;
        }
        struct stat st;
        UniqueFd source;
        if (int error = openEntry(sourceFd, name, false, source, st); error != 0) {
            // Gone, or replaced by something else meanwhile.
            report(error == ENOENT || error == EINVAL || error == ELOOP ? CopyProblem::Vanished
                                                                        : CopyProblem::Failed,
                   path, error == EINVAL || error == ELOOP ? ENOENT : error);
            return;
        }
        std::string temp;
        UniqueFd copy;
        int error = makeTemp(temp, [&](const std::string& tempName) {
            copy.reset(::openat(top_, tempName.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            return copy.valid() ? 0 : errno;
        });
        long long bytes = 0;
        if (error == 0) {
            error = copyData(source.get(), copy.get(), &bytes);
        }
        if (error == 0) {
            error = copyAttributes(source.get(), copy.get());
        }
        if (error == 0) {
            error = copyMetadata(copy.get(), st);
        }
        if (error == 0 && ::close(copy.release()) != 0) {
            error = errno;
        }
        if (settle(error, temp, copyFd, name, path, bytes)) {
            remember(linked == linked_.end(), copyFd, name, path, st);
        }
    }

    // The attributes, owner, mode and times of an unchanged file's copy.
    void refreshMetadata(int sourceFd, int copyFd, const std::string& name, const std::string& path,
                         const struct stat& listed) {
        UniqueFd source;
        struct stat st;
        UniqueFd copy(::openat(copyFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        int error = copy.valid() ? openEntry(sourceFd, name, false, source, st) : errno;
        if (error == 0) {
            error = copyAttributes(source.get(), copy.get());
        }
        if (error == 0) {
            error = copyMetadata(copy.get(), listed);
        }
        if (error != 0) {
            report(error == ENOENT ? CopyProblem::Vanished : CopyProblem::Failed, path, error);
        }
    }

    // Where the copy of a file with further names is: the first name's path
    // (the same in the source and the copy) and its copy's inode.
    struct CopiedFile {
        std::string path;
        dev_t device;
        ino_t inode;
    };

    // Records the copy of a file that has further names, when first.
    void remember(bool first, int copyFd, const std::string& name, const std::string& path,
                  const struct stat& source) {
        struct stat copied;
        if (first && source.st_nlink > 1 &&
            ::fstatat(copyFd, name.c_str(), &copied, AT_SYMLINK_NOFOLLOW) == 0) {
            linked_[{source.st_dev, source.st_ino}] = {path, copied.st_dev, copied.st_ino};
        }
    }

    // Makes name in copyFd a further name of the copy first. False when it
    // could not be linked (the caller then copies the file).
    bool linkToCopy(const CopiedFile& first, int copyFd, const std::string& name,
                    const std::string& path) {
        struct stat old;
        if (::fstatat(copyFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
            old.st_dev == first.device && old.st_ino == first.inode) {
            ++stats_.filesUnchanged;
            return true;
        }
        const std::size_t slash = first.path.rfind('/');
        const std::string folder = slash == std::string::npos ? "" : first.path.substr(0, slash);
        const std::string base = first.path.substr(slash == std::string::npos ? 0 : slash + 1);
        UniqueFd parent;
        if (openBeneath(top_, folder, O_RDONLY | O_DIRECTORY, parent) != 0) {
            return false;
        }
        std::string temp;
        if (makeTemp(temp, [&](const std::string& tempName) {
                return ::linkat(parent.get(), base.c_str(), top_, tempName.c_str(), 0) == 0 ? 0
                                                                                            : errno;
            }) != 0) {
            return false;
        }
        struct stat made;
        // Only the inode this run copied: never one put there meanwhile.
        if (::fstatat(top_, temp.c_str(), &made, AT_SYMLINK_NOFOLLOW) != 0 ||
            made.st_dev != first.device || made.st_ino != first.inode) {
            ::unlinkat(top_, temp.c_str(), 0);
            return false;
        }
        return settle(0, temp, copyFd, name, path, 0);
    }

    // Puts a finished temporary entry in place of name, or, after an error,
    // removes it and reports the entry as not copied.
    bool settle(int error, const std::string& temp, int copyFd, const std::string& name,
                const std::string& path, long long bytes) {
        if (error == 0) {
            error = place(temp, copyFd, name);
        } else if (!temp.empty()) {
            ::unlinkat(top_, temp.c_str(), 0);
        }
        if (error != 0) {
            report(CopyProblem::Failed, path, error);
            return false;
        }
        folders_.back().changed = true;
        ++stats_.filesCopied;
        stats_.bytesCopied += bytes;
        return true;
    }

    void link(int sourceFd, int copyFd, const std::string& name, const std::string& path,
              const struct stat& listed) {
        std::string target;
        int error = readLink(sourceFd, name, listed.st_size, target);
        if (error != 0) {
            report(error == ENOENT ? CopyProblem::Vanished : CopyProblem::Failed, path, error);
            return;
        }
        struct stat old;
        std::string oldTarget;
        if (::fstatat(copyFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISLNK(old.st_mode) && readLink(copyFd, name, old.st_size, oldTarget) == 0 &&
            oldTarget == target && old.st_uid == listed.st_uid && old.st_gid == listed.st_gid) {
            ++stats_.filesUnchanged;
            return;
        }
        std::string temp;
        error = makeTemp(temp, [&](const std::string& tempName) {
            return ::symlinkat(target.c_str(), top_, tempName.c_str()) == 0 ? 0 : errno;
        });
        if (error == 0 && ::fchownat(top_, temp.c_str(), listed.st_uid, listed.st_gid,
                                     AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
        }
        const struct timespec times[2] = {listed.st_atim, listed.st_mtim};
        if (error == 0 && ::utimensat(top_, temp.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) {
            error = errno;
        }
        settle(error, temp, copyFd, name, path, 0);
    }

    static int readLink(int folderFd, const std::string& name, off_t size, std::string& target) {
        // A link's size is its target's length; it may change meanwhile.
        std::size_t length = size > 0 ? static_cast<std::size_t>(size) + 1 : 256;
        for (;;) {
            target.resize(length);
            ssize_t n = ::readlinkat(folderFd, name.c_str(), &target[0], length);
            if (n < 0) {
                return errno;
            }
            if (static_cast<std::size_t>(n) < length) {
                target.resize(static_cast<std::size_t>(n));
                return 0;
            }
            length *= 2;
        }
    }

    // Makes a temporary entry in the copy's root with make(name), trying
    // fresh names while one is taken.
    template <typename Make>
    int makeTemp(std::string& temp, Make make) {
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = tempName();
            int error = make(name);
            if (error != EEXIST) {
                temp = error == 0 ? name : std::string();
                return error;
            }
        }
        return EEXIST;
    }

    // Renames the finished temporary entry over name in the copy folder; a
    // link or file there is replaced (never followed).
    int place(const std::string& temp, int copyFd, const std::string& name) {
        if (::renameat(top_, temp.c_str(), copyFd, name.c_str()) == 0) {
            return 0;
        }
        int error = errno;
        // A folder that the source has turned into a file or link goes, with
        // everything in it: the copy holds what the source holds.
        if ((error == EISDIR || error == ENOTEMPTY || error == EEXIST) &&
            (error = removeTreeAt(copyFd, name)) == 0 &&
            ::renameat(top_, temp.c_str(), copyFd, name.c_str()) == 0) {
            return 0;
        }
        error = error != 0 ? error : errno;
        ::unlinkat(top_, temp.c_str(), 0);
        return error;
    }

    int top_;
    // A copy folder of a folder being walked: its status when it was
    // opened, whether this copy made it, and whether entries were written
    // into it since (which changed its times).
    struct CopyFolder {
        int fd;
        struct stat before;
        bool changed;
        bool made;
    };
    // The copy folders of the folders being walked, innermost last: the
    // first is the destination (borrowed), the others are owned and closed
    // when their folder is left.
    std::vector<CopyFolder> folders_;
    // Files with further names met so far, by their source inode.
    std::map<std::pair<dev_t, ino_t>, CopiedFile> linked_;
    dev_t topDevice_ = 0;
    ino_t topInode_ = 0;
    const CopyFilter& filter_;
    CopyStats& stats_;
    const CopyProblemHandler& onProblem_;
};

}  // namespace

int refreshFolderCopy(const std::string& source, int destination, const CopyFilter& filter,
                      CopyStats& stats, const CopyProblemHandler& onProblem) {
    UniqueFd root(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root.valid()) {
        return errno;
    }
    FolderCopy copy(destination, filter, stats, onProblem);
    removeLeftoversAt(destination, FOLDERCOPY_TEMP_PREFIX);
    WalkHandlers walk;
    walk.visit = [&copy](const WalkEntry& entry) { return copy.visit(entry); };
    walk.leave = [&copy](const WalkEntry& entry) { copy.leave(entry); };
    walk.problem = [&copy](const std::string& path, int error) { copy.problem(path, error); };
    walkBeneath(root.get(), walk);
    return 0;
}

int copyFileReplacing(const std::string& source, const std::string& target, mode_t mode) {
    UniqueFd from(::open(source.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!from.valid()) {
        return errno;
    }
    struct stat st;
    if (::fstat(from.get(), &st) != 0) {
        return errno;
    }
    if (!S_ISREG(st.st_mode)) {
        return EINVAL;
    }
    PendingFile copy;
    if (!copy.open(target, mode)) {
        return copy.error();
    }
    long long bytes = 0;
    int error = copyData(from.get(), copy.fd(), &bytes);
    if (error != 0) {
        return error;
    }
    return copy.commit("") ? 0 : copy.error();
}
