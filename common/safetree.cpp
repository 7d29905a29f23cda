#include "safetree.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/acl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "fileops.h"

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A pipe put in a file's place must not hold the walk up; a terminal must
// not become ours.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The components of a relative path; false for "..", an absolute path.
bool splitRelative(const std::string& path, std::vector<std::string>& parts) {
    if (!path.empty() && path[0] == '/') {
        return false;
    }
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            slash = path.size();
        }
        const std::string part = path.substr(start, slash - start);
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    return true;
}

// openat2 beneath base without links; ENOSYS where the kernel lacks it.
int openat2Beneath(int base, const std::string& path, int flags) {
    struct open_how how = {};
    how.flags = static_cast<unsigned long long>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        long fd = ::syscall(SYS_openat2, base, path.c_str(), &how, sizeof how);
        // EAGAIN: a rename raced the lookup; it is safe to ask again.
        if (fd >= 0 || (errno != EAGAIN && errno != EINTR) || attempt == 16) {
            return static_cast<int>(fd);
        }
    }
}

int openByComponents(int base, const std::vector<std::string>& parts, int flags, UniqueFd& fd) {
    UniqueFd folder;
    int current = base;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        UniqueFd next(::openat(current, parts[i].c_str(), kFolderFlags));
        if (!next.valid()) {
            return errno;
        }
        folder = std::move(next);
        current = folder.get();
    }
    fd.reset(::openat(current, parts.back().c_str(), flags));
    return fd.valid() ? 0 : errno;
}

class Walker {
public:
    explicit Walker(const WalkHandlers& walkHandlers) : handlers(walkHandlers) {}

    void folder(int folderFd, const std::string& prefix, int depth) {
        std::vector<std::string> names;
        if (int error = listFolderAt(folderFd, names); error != 0) {
            fail(prefix, error);
            return;
        }
        for (const std::string& name : names) {
            WalkEntry entry;
            entry.name = name;
            entry.path = prefix.empty() ? name : prefix + "/" + name;
            entry.folderFd = folderFd;
            entry.depth = depth;
            if (::fstatat(folderFd, name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(entry.path, errno);
                continue;
            }
            if (S_ISDIR(entry.st.st_mode)) {
                subfolder(entry);
            } else if (S_ISREG(entry.st.st_mode) && handlers.openFiles) {
                UniqueFd file;
                if (int error = openEntry(folderFd, name, false, file, entry.st); error != 0) {
                    // Replaced by something else since it was listed.
                    fail(entry.path, error == EINVAL || error == ELOOP ? ENOENT : error);
                    continue;
                }
                entry.fd = file.get();
                handlers.visit(entry);
            } else {
                handlers.visit(entry);
            }
        }
    }

    int firstError = 0;

private:
    void subfolder(WalkEntry& entry) {
        UniqueFd child;
        if (int error = openEntry(entry.folderFd, entry.name, true, child, entry.st); error != 0) {
            fail(entry.path, error == ENOTDIR || error == ELOOP ? ENOENT : error);
            return;
        }
        entry.fd = child.get();
        if (!handlers.visit(entry)) {
            return;
        }
        if (entry.depth >= kMaxWalkDepth) {
            fail(entry.path, ENAMETOOLONG);
        } else {
            folder(child.get(), entry.path, entry.depth + 1);
        }
        if (handlers.leave) {
            handlers.leave(entry);
        }
    }

    void fail(const std::string& path, int error) {
        if (firstError == 0) {
            firstError = error;
        }
        if (handlers.problem) {
            handlers.problem(path, error);
        }
    }

    const WalkHandlers& handlers;
};

int removeBelow(int folderFd, const std::string& name, int depth) {
    if (::unlinkat(folderFd, name.c_str(), 0) == 0) {
        return 0;
    }
    if (errno != EISDIR) {
        return errno;
    }
    if (depth >= kMaxWalkDepth) {
        return ENAMETOOLONG;
    }
    UniqueFd folder(::openat(folderFd, name.c_str(), kFolderFlags));
    if (!folder.valid()) {
        return errno;
    }
    std::vector<std::string> names;
    int error = listFolderAt(folder.get(), names);
    for (std::size_t i = 0; error == 0 && i < names.size(); ++i) {
        error = removeBelow(folder.get(), names[i], depth + 1);
    }
    if (error == 0 && ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0) {
        error = errno;
    }
    return error;
}

}  // namespace

int openBeneath(int base, const std::string& path, int flags, UniqueFd& fd) {
    std::vector<std::string> parts;
    if (!splitRelative(path, parts) || parts.empty()) {
        return openBeneathStepwise(base, path, flags, fd);
    }
    flags |= O_NOFOLLOW | O_CLOEXEC;
    std::string joined;
    for (const std::string& part : parts) {
        joined += (joined.empty() ? "" : "/") + part;
    }
    int opened = openat2Beneath(base, joined, flags);
    if (opened >= 0) {
        fd.reset(opened);
        return 0;
    }
    if (errno != ENOSYS && errno != EPERM) {
        return errno;
    }
    // No openat2 here (or a filter refused it): the same, step by step.
    return openBeneathStepwise(base, path, flags, fd);
}

int openBeneathStepwise(int base, const std::string& path, int flags, UniqueFd& fd) {
    std::vector<std::string> parts;
    if (!splitRelative(path, parts)) {
        return EXDEV;
    }
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (parts.empty()) {
        fd.reset(::openat(base, ".", flags & ~O_NOFOLLOW));
        return fd.valid() ? 0 : errno;
    }
    return openByComponents(base, parts, flags, fd);
}

int openFolder(const std::string& path, UniqueFd& fd) {
    fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() ? 0 : errno;
}

bool pathBelow(const std::string& folder, const std::string& path, std::string& relative) {
    std::vector<std::string> top;
    std::vector<std::string> below;
    if (folder.empty() || folder[0] != '/' || path.empty() || path[0] != '/' ||
        !splitRelative(folder.substr(1), top) || !splitRelative(path.substr(1), below)) {
        return false;
    }
    // "." is refused too: splitRelative drops it, so look for it first.
    for (const std::string& text : {folder, path}) {
        const std::string padded = text + "/";
        if (padded.find("/./") != std::string::npos) {
            return false;
        }
    }
    if (below.size() < top.size() || !std::equal(top.begin(), top.end(), below.begin())) {
        return false;
    }
    relative.clear();
    for (std::size_t i = top.size(); i < below.size(); ++i) {
        relative += (relative.empty() ? "" : "/") + below[i];
    }
    return true;
}

int openEntry(int folderFd, const std::string& name, bool wantFolder, UniqueFd& fd,
              struct stat& st) {
    fd.reset(::openat(folderFd, name.c_str(), wantFolder ? kFolderFlags : kFileFlags));
    if (!fd.valid()) {
        return errno;
    }
    if (::fstat(fd.get(), &st) != 0) {
        const int error = errno;
        fd.reset();
        return error;
    }
    if (wantFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        fd.reset();
        return wantFolder ? ENOTDIR : EINVAL;
    }
    return 0;
}

int walkBeneath(int rootFd, const WalkHandlers& handlers) {
    Walker walker(handlers);
    walker.folder(rootFd, "", 1);
    return walker.firstError;
}

int removeTreeAt(int folderFd, const std::string& name) {
    return removeBelow(folderFd, name, 0);
}

int setOwnerAndMode(int fd, uid_t uid, gid_t gid, mode_t mode) {
    if (::fchown(fd, uid, gid) != 0 || ::fchmod(fd, mode) != 0) {
        return errno;
    }
    return 0;
}

int addAccessEntry(int fd, uid_t uid, unsigned permissions) {
    acl_t acl = ::acl_get_fd(fd);
    if (acl == nullptr) {
        return errno;
    }
    acl_entry_t entry;
    bool found = false;
    int more = ::acl_get_entry(acl, ACL_FIRST_ENTRY, &entry);
    while (more == 1 && !found) {
        acl_tag_t tag;
        if (::acl_get_tag_type(entry, &tag) == 0 && tag == ACL_USER) {
            void* qualifier = ::acl_get_qualifier(entry);
            found = qualifier != nullptr && *static_cast<uid_t*>(qualifier) == uid;
            ::acl_free(qualifier);
        }
        if (!found) {
            more = ::acl_get_entry(acl, ACL_NEXT_ENTRY, &entry);
        }
    }
    acl_permset_t permset;
    int error = 0;
    if ((!found &&
         (::acl_create_entry(&acl, &entry) != 0 || ::acl_set_tag_type(entry, ACL_USER) != 0 ||
          ::acl_set_qualifier(entry, &uid) != 0)) ||
        ::acl_get_permset(entry, &permset) != 0 || ::acl_clear_perms(permset) != 0 ||
        ((permissions & kAclRead) != 0 && ::acl_add_perm(permset, ACL_READ) != 0) ||
        ((permissions & kAclWrite) != 0 && ::acl_add_perm(permset, ACL_WRITE) != 0) ||
        ((permissions & kAclExecute) != 0 && ::acl_add_perm(permset, ACL_EXECUTE) != 0) ||
        ::acl_set_permset(entry, permset) != 0 || ::acl_calc_mask(&acl) != 0 ||
        ::acl_set_fd(fd, acl) != 0) {
        error = errno;
    }
    ::acl_free(acl);
    return error;
}

bool parsePermissions(const std::string& text, unsigned& permissions) {
    static const char kLetters[] = "rwx";
    if (text.size() != 3) {
        return false;
    }
    permissions = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (text[i] == kLetters[i]) {
            permissions |= 4u >> i;
        } else if (text[i] != '-') {
            return false;
        }
    }
    return true;
}
