#include "treecopy.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "fileops.h"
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
    explicit TreeCopy(std::vector<CopyProblem>& problemList) : problems(problemList) {}

    void folder(int sourceFd, int targetFd, const std::string& prefix) {
        std::vector<std::string> names;
        int error = listFolderAt(sourceFd, names);
        if (error != 0) {
            fail(prefix, errorText(error));
            return;
        }
        for (const std::string& name : names) {
            entry(sourceFd, targetFd, name, prefix.empty() ? name : prefix + "/" + name);
        }
    }

private:
    void fail(const std::string& path, const std::string& reason) {
        problems.push_back({path, reason});
    }

    void entry(int sourceFd, int targetFd, const std::string& name, const std::string& path) {
        struct stat st;
        if (::fstatat(sourceFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            fail(path, errorText(errno));
            return;
        }
        const mode_t mode = st.st_mode & 07777 & ~kSetIdBits;
        if (S_ISDIR(st.st_mode)) {
            subfolder(sourceFd, targetFd, name, path, mode);
        } else if (S_ISREG(st.st_mode)) {
            file(sourceFd, targetFd, name, path, mode, st);
        } else if (S_ISLNK(st.st_mode)) {
            link(sourceFd, targetFd, name, path);
        } else {
            fail(path, "not a file, folder or link");
        }
    }

    void subfolder(int sourceFd, int targetFd, const std::string& name, const std::string& path,
                   mode_t mode) {
        if (::mkdirat(targetFd, name.c_str(), 0700) != 0 && errno != EEXIST) {
            fail(path, errorText(errno));
            return;
        }
        // An existing link or file in its place is not followed nor removed.
        UniqueFd target(
            ::openat(targetFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!target.valid()) {
            fail(path, errno == ELOOP || errno == ENOTDIR ? "a link or file is in its place"
                                                          : errorText(errno));
            return;
        }
        UniqueFd source(
            ::openat(sourceFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!source.valid()) {
            fail(path, errorText(errno));
            return;
        }
        if (::fchmod(target.get(), mode) != 0) {
            fail(path, errorText(errno));
        }
        folder(source.get(), target.get(), path);
    }

    void file(int sourceFd, int targetFd, const std::string& name, const std::string& path,
              mode_t mode, const struct stat& st) {
        UniqueFd source(
            ::openat(sourceFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!source.valid()) {
            fail(path, errorText(errno));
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
};

}  // namespace

bool copyTreeInto(const std::string& source, const std::string& target,
                  std::vector<CopyProblem>& problems) {
    problems.clear();
    UniqueFd sourceFd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!sourceFd.valid()) {
        problems.push_back({"", source + ": " + errorText(errno)});
        return false;
    }
    makeDirectories(target, 0755);
    UniqueFd targetFd(::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!targetFd.valid()) {
        problems.push_back({"", target + ": " + errorText(errno)});
        return false;
    }
    TreeCopy(problems).folder(sourceFd.get(), targetFd.get(), "");
    return problems.empty();
}
