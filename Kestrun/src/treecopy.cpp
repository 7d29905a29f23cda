#include "treecopy.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "fileops.h"
#include "safetree.h"
#include "sysutil.h"

namespace {

constexpr mode_t kSetIdBits = S_ISUID | S_ISGID;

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

class TreeCopy {
public:
    TreeCopy(std::vector<CopyProblem>& problemList, int target)
        : problems(problemList), targets{target} {}
    ~TreeCopy() {
        for (std::size_t i = 1; i < targets.size(); ++i) {
            ::close(targets[i]);
        }
    }
    TreeCopy(const TreeCopy&) = delete;
    TreeCopy& operator=(const TreeCopy&) = delete;

    // What the walk of the source calls: each entry goes into the target
    // folder of its parent, the top of the stack.
    bool visit(const WalkEntry& entry) {
        const int targetFd = targets.back();
        const mode_t mode = entry.st.st_mode & 07777 & ~kSetIdBits;
        if (S_ISDIR(entry.st.st_mode)) {
            return subfolder(targetFd, entry.name, entry.path, mode);
        }
        if (S_ISREG(entry.st.st_mode)) {
            file(entry.folderFd, targetFd, entry.name, entry.path, mode, entry.st);
        } else if (S_ISLNK(entry.st.st_mode)) {
            link(entry.folderFd, targetFd, entry.name, entry.path);
        } else {
            fail(entry.path, "not a file, folder or link");
        }
        return true;
    }

    void leave() {
        ::close(targets.back());
        targets.pop_back();
    }

    void fail(const std::string& path, const std::string& reason) {
        problems.push_back({path, reason});
    }

private:
    bool subfolder(int targetFd, const std::string& name, const std::string& path, mode_t mode) {
        if (::mkdirat(targetFd, name.c_str(), 0700) != 0 && errno != EEXIST) {
            fail(path, errorText(errno));
            return false;
        }
        // An existing link or file in its place is not followed nor removed.
        UniqueFd target(
            ::openat(targetFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!target.valid()) {
            fail(path, errno == ELOOP || errno == ENOTDIR ? "a link or file is in its place"
                                                          : errorText(errno));
            return false;
        }
        if (::fchmod(target.get(), mode) != 0) {
            fail(path, errorText(errno));
        }
        targets.push_back(target.release());
        return true;
    }

    void file(int sourceFd, int targetFd, const std::string& name, const std::string& path,
              mode_t mode, const struct stat& st) {
        UniqueFd source;
        struct stat opened;
        if (int error = openEntry(sourceFd, name, false, source, opened); error != 0) {
            fail(path, errorText(error));
            return;
        }
        const std::string temp = temporaryName();
        UniqueFd target(::openat(targetFd, temp.c_str(),
                                 O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!target.valid()) {
            fail(path, errorText(errno));
            return;
        }
        int error = copyData(source.get(), target.get());
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        if (error == 0 && (::fchmod(target.get(), mode) != 0 ||
                           ::futimens(target.get(), times) != 0 || ::fsync(target.get()) != 0)) {
            error = errno;
        }
        if (error == 0 && ::renameat(targetFd, temp.c_str(), targetFd, name.c_str()) != 0) {
            error = errno;
        }
        if (error != 0) {
            ::unlinkat(targetFd, temp.c_str(), 0);
            fail(path, errorText(error));
        }
    }

    void link(int sourceFd, int targetFd, const std::string& name, const std::string& path) {
        std::vector<char> buffer(4096);
        ssize_t length = ::readlinkat(sourceFd, name.c_str(), buffer.data(), buffer.size());
        if (length < 0 || static_cast<std::size_t>(length) >= buffer.size()) {
            fail(path, length < 0 ? errorText(errno) : "link target too long");
            return;
        }
        const std::string destination(buffer.data(), static_cast<std::size_t>(length));
        const std::string temp = temporaryName();
        if (::symlinkat(destination.c_str(), targetFd, temp.c_str()) != 0) {
            fail(path, errorText(errno));
            return;
        }
        if (::renameat(targetFd, temp.c_str(), targetFd, name.c_str()) != 0) {
            fail(path, errorText(errno));
            ::unlinkat(targetFd, temp.c_str(), 0);
        }
    }

    std::vector<CopyProblem>& problems;
    // The target folders of the folders being walked, innermost last: the
    // first is borrowed, the others are owned.
    std::vector<int> targets;
};

}  // namespace

bool copyTreeInto(const std::string& source, const std::string& target,
                  std::vector<CopyProblem>& problems) {
    problems.clear();
    UniqueFd sourceFd;
    if (const int error = openFolder(source, sourceFd); error != 0) {
        problems.push_back({"", source + ": " + errorText(error)});
        return false;
    }
    return copyTreeInto(sourceFd.get(), target, problems);
}

bool copyTreeInto(int source, const std::string& target, std::vector<CopyProblem>& problems) {
    problems.clear();
    makeDirectories(target, 0755);
    UniqueFd targetFd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!targetFd.valid()) {
        problems.push_back({"", target + ": " + errorText(errno)});
        return false;
    }
    TreeCopy copy(problems, targetFd.get());
    WalkHandlers walk;
    walk.visit = [&copy](const WalkEntry& entry) { return copy.visit(entry); };
    walk.leave = [&copy](const WalkEntry&) { copy.leave(); };
    walk.problem = [&copy](const std::string& path, int error) {
        copy.fail(path, errorText(error));
    };
    walkBeneath(source, walk);
    return problems.empty();
}
