/*
 * Opens, walks, removes and relabels entries below a folder descriptor without following symbolic
 * links, so that a link planted in a tree cannot lead the work outside it. splitRelative cuts
 * paths into parts and refuses ".." and absolute paths. openBeneath tries openat2 resolving only
 * beneath the base, and otherwise opens the path part by part with O_NOFOLLOW. Walker lists a
 * folder, opens each entry, checks through the open descriptor that it is still what it was listed
 * as, passes it to the caller's handlers and descends to a bounded depth. The attribute functions
 * copy user and access-list attributes between open descriptors, mapping ids through an IdMap.
 */
#include "safetree.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/acl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "fileops.h"

namespace {

// Each folder step refuses a link (O_NOFOLLOW) and anything that is not a folder (O_DIRECTORY).
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// A pipe put in a file's place must not hold the walk up; a terminal must
// not become ours.
constexpr int kFileFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The components of a relative path; false for "..", an absolute path.
bool splitRelative(const std::string& path, std::vector<std::string>& parts) {
    // Empty and "." parts are dropped, so "a//./b" gives {"a", "b"} and "" gives no parts. The
    // bound start <= size lets a trailing "/" produce one last, empty part, which is then skipped.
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
    // RESOLVE_BENEATH fails any lookup that would leave base, and RESOLVE_NO_SYMLINKS fails on a
    // link in any component, the last one included.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        // syscall returns -1 and sets errno on failure; at most 17 calls are made (attempts 0 to
        // 16) before the last result is returned as it stands.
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
    // Every part but the last is opened as a folder that refuses links. Each new descriptor
    // replaces the previous one, which then closes, so only one intermediate folder is held at a
    // time. parts must not be empty, since parts.back() is read below.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        UniqueFd next(::openat(current, parts[i].c_str(), kFolderFlags));
        if (!next.valid()) {
            return errno;
        }
        folder = std::move(next);
        current = folder.get();
    }
    // The last part gets the caller's flags, which already include O_NOFOLLOW.
    fd.reset(::openat(current, parts.back().c_str(), flags));
    return fd.valid() ? 0 : errno;
}

class Walker {
public:
    explicit Walker(const WalkHandlers& walkHandlers) : handlers(walkHandlers) {}

    void folder(int folderFd, const std::string& prefix, int depth) {
        std::vector<FolderEntry> listed;
        if (int error = readFolderAt(folderFd, listed); error != 0) {
            fail(prefix, error);
            return;
        }
        for (FolderEntry& item : listed) {
            WalkEntry entry;
            entry.name = std::move(item.name);
            const std::string& name = entry.name;
            // Paths are relative to the walk's root: "a", then "a/b", and so on.
            entry.path = prefix.empty() ? name : prefix + "/" + name;
            entry.folderFd = folderFd;
            entry.depth = depth;
            // A folder is described by what opening it finds; anything else
            // by its own status, never following a link.
            if (item.type == DT_DIR) {
                subfolder(entry);
                continue;
            }
            // The status is read without following links, so a link is described as itself and
            // reaches visit through the last branch, never opened.
            if (::fstatat(folderFd, name.c_str(), &entry.st, AT_SYMLINK_NOFOLLOW) != 0) {
                fail(entry.path, errno);
                continue;
            }
            // A listing type other than DT_DIR, such as DT_UNKNOWN from a filesystem that gives
            // none, is settled here by the status.
            if (S_ISDIR(entry.st.st_mode)) {
                subfolder(entry);
            } else if (S_ISREG(entry.st.st_mode) && handlers.openFiles) {
                UniqueFd file;
                // openEntry reads the status again from the open descriptor, so visit sees the
                // file that was actually opened rather than the one fstatat found.
                if (int error = openEntry(folderFd, name, false, file, entry.st); error != 0) {
                    // Replaced by something else since it was listed.
                    fail(entry.path, error == EINVAL || error == ELOOP ? ENOENT : error);
                    continue;
                }
                // The descriptor lives only during visit: file closes when this iteration ends.
                entry.fd = file.get();
                handlers.visit(entry);
            } else {
                handlers.visit(entry);
            }
        }
    }

    int firstError = 0;

private:
    // A folder whose visit returns false is neither entered nor left. leave runs only after the
    // folder's contents have been walked, or refused for depth.
    void subfolder(WalkEntry& entry) {
        UniqueFd child;
        if (int error = openEntry(entry.folderFd, entry.name, true, child, entry.st); error != 0) {
            // ENOTDIR or ELOOP means the name has become a file or a link since the listing; it is
            // reported as gone, like an entry removed meanwhile.
            fail(entry.path, error == ENOTDIR || error == ELOOP ? ENOENT : error);
            return;
        }
        entry.fd = child.get();
        if (!handlers.visit(entry)) {
            return;
        }
        // The root's own entries have depth 1, so folders at depth kMaxWalkDepth are visited but
        // not entered and are reported with ENAMETOOLONG.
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
        // walkBeneath returns only the first error, while problem still hears about every one.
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
    // Unlinking comes first: for a file or a link that is the whole job, and a link to a folder is
    // removed rather than followed.
    if (::unlinkat(folderFd, name.c_str(), 0) == 0) {
        return 0;
    }
    // Linux answers EISDIR for a folder; any other errno, ENOENT included, is returned unchanged.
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
    // The removal stops at the first error; entries already removed stay removed.
    for (std::size_t i = 0; error == 0 && i < names.size(); ++i) {
        error = removeBelow(folder.get(), names[i], depth + 1);
    }
    // The folder itself is removed only after it has been emptied without error.
    if (error == 0 && ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) != 0) {
        error = errno;
    }
    return error;
}

}  // namespace

int openBeneath(int base, const std::string& path, int flags, UniqueFd& fd) {
    std::vector<std::string> parts;
    // An empty or escaping path goes to the stepwise version, which opens base itself for an empty
    // path and answers EXDEV for an escape.
    if (!splitRelative(path, parts) || parts.empty()) {
        return openBeneathStepwise(base, path, flags, fd);
    }
    flags |= O_NOFOLLOW | O_CLOEXEC;
    std::string joined;
    for (const std::string& part : parts) {
        // Rejoining drops "." and empty parts, so openat2 receives "a/b" for "./a//b".
        joined += (joined.empty() ? "" : "/") + part;
    }
    int opened = openat2Beneath(base, joined, flags);
    if (opened >= 0) {
        fd.reset(opened);
        return 0;
    }
    // ENOSYS means the kernel lacks openat2, and EPERM means a filter refused it. Any other
    // failure, such as a refused link (ELOOP) or an escape (EXDEV), is final.
    if (errno != ENOSYS && errno != EPERM) {
        return errno;
    }
    // No openat2 here (or a filter refused it): the same, step by step.
    return openBeneathStepwise(base, path, flags, fd);
}

int openBeneathStepwise(int base, const std::string& path, int flags, UniqueFd& fd) {
    std::vector<std::string> parts;
    if (!splitRelative(path, parts)) {
        // EXDEV is the same answer openat2 with RESOLVE_BENEATH gives for an escape, so callers
        // see one errno whichever path was taken.
        return EXDEV;
    }
    flags |= O_NOFOLLOW | O_CLOEXEC;
    if (parts.empty()) {
        // An empty path, or one of "." alone, reopens base itself through ".".
        fd.reset(::openat(base, ".", flags & ~O_NOFOLLOW));
        return fd.valid() ? 0 : errno;
    }
    return openByComponents(base, parts, flags, fd);
}

int openFolder(const std::string& path, UniqueFd& fd) {
    // Unlike the rest of the file, this open follows links: it opens by a full path the caller
    // gives, and walks then start from the descriptor it returns.
    fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() ? 0 : errno;
}

bool pathBelow(const std::string& folder, const std::string& path, std::string& relative) {
    std::vector<std::string> top;
    std::vector<std::string> below;
    // Both paths must be absolute and free of "..", which splitRelative refuses.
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
    // Paths are compared part by part: "/a/b" lies below "/a" while "/ab" does not, "/a//b"
    // matches "/a/b", and equal paths give an empty relative path.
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
    // Opening comes before the status check, so the check describes the object actually held and
    // not whatever the name points to afterward.
    fd.reset(::openat(folderFd, name.c_str(), wantFolder ? kFolderFlags : kFileFlags));
    if (!fd.valid()) {
        return errno;
    }
    if (::fstat(fd.get(), &st) != 0) {
        const int error = errno;
        fd.reset();
        return error;
    }
    // A wrong kind gives ENOTDIR for a folder and EINVAL for a file; Walker turns these, and
    // ELOOP, into ENOENT.
    if (wantFolder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
        fd.reset();
        return wantFolder ? ENOTDIR : EINVAL;
    }
    return 0;
}

int walkBeneath(int rootFd, const WalkHandlers& handlers) {
    Walker walker(handlers);
    // The root is described by no entry: handlers see only what lies under it, starting at depth
    // 1.
    walker.folder(rootFd, "", 1);
    return walker.firstError;
}

int removeTreeAt(int folderFd, const std::string& name) {
    // name itself has depth 0; a folder at depth kMaxWalkDepth is not opened, and its removal
    // answers ENAMETOOLONG.
    return removeBelow(folderFd, name, 0);
}

int setOwnerAndMode(int fd, uid_t uid, gid_t gid, mode_t mode) {
    // The owner is set before the mode: changing the owner can clear the set-user-ID and
    // set-group-ID bits, so setting the mode afterward makes the requested bits stick.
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
    // The loop looks for an existing named-user entry for uid, so a second call changes that
    // entry's permissions rather than adding a duplicate.
    while (more == 1 && !found) {
        acl_tag_t tag;
        if (::acl_get_tag_type(entry, &tag) == 0 && tag == ACL_USER) {
            void* qualifier = ::acl_get_qualifier(entry);
            // acl_get_qualifier returns an allocated copy, which is freed right after the
            // comparison.
            found = qualifier != nullptr && *static_cast<uid_t*>(qualifier) == uid;
            ::acl_free(qualifier);
        }
        if (!found) {
            more = ::acl_get_entry(acl, ACL_NEXT_ENTRY, &entry);
        }
    }
    acl_permset_t permset;
    int error = 0;
    // The chain stops at the first failing call, and that call's errno is returned. The permset is
    // cleared first, so the given permissions replace the old ones instead of adding to them, and
    // acl_calc_mask recomputes the mask so the new entry is not cut down by an older one.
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

namespace {

const char* const kAclAccessName = "system.posix_acl_access";
const char* const kAclDefaultName = "system.posix_acl_default";

// The kernel's access entry format: a version, then entries of a tag, the
// permissions and an id, little-endian.
constexpr std::uint32_t kAclXattrVersion = 2;
constexpr std::uint16_t kAclTagUser = 0x02;
constexpr std::uint16_t kAclTagGroup = 0x08;
constexpr std::size_t kAclHeaderSize = 4;
constexpr std::size_t kAclEntrySize = 8;

bool isKeptAttribute(const std::string& name) {
    // Only user. attributes and the two access lists are copied; names in other namespaces are
    // passed over.
    return name.compare(0, 5, "user.") == 0 || name == kAclAccessName || name == kAclDefaultName;
}

bool isAclAttribute(const std::string& name) {
    return name == kAclAccessName || name == kAclDefaultName;
}

std::uint32_t readLittle(const std::string& data, std::size_t at, std::size_t bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i) {
        // Each byte is read as unsigned, so a byte above 0x7f cannot sign-extend into the higher
        // bits.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
    }
    return value;
}

void writeLittle(std::string& data, std::size_t at, std::size_t bytes, std::uint32_t value) {
    for (std::size_t i = 0; i < bytes; ++i) {
        data[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// The kept attribute names of the open entry fd.
int keptAttributeNames(int fd, std::vector<std::string>& names) {
    names.clear();
    for (;;) {
        // The list is read in two steps, size first and then the data; ERANGE on the second call
        // means the list grew in between, and the loop asks again.
        const ssize_t size = ::flistxattr(fd, nullptr, 0);
        if (size <= 0) {
            // No attributes at all, or a filesystem without attribute support, counts as an empty
            // list rather than an error.
            return size == 0 || errno == EOPNOTSUPP ? 0 : errno;
        }
        std::string buffer(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::flistxattr(fd, &buffer[0], buffer.size());
        if (got < 0 && errno == ERANGE) {
            continue;  // grew meanwhile
        }
        if (got < 0) {
            return errno;
        }
        for (std::size_t start = 0; start < static_cast<std::size_t>(got);) {
            const std::size_t end = buffer.find('\0', start);
            const std::string name = buffer.substr(start, end - start);
            if (isKeptAttribute(name)) {
                names.push_back(name);
            }
            // The names are NUL-terminated one after another; a name without a final NUL ends at
            // the end of the buffer.
            start = end == std::string::npos ? buffer.size() : end + 1;
        }
        return 0;
    }
}

int attributeValue(int fd, const std::string& name, std::string& value) {
    for (;;) {
        const ssize_t size = ::fgetxattr(fd, name.c_str(), nullptr, 0);
        if (size < 0) {
            return errno;
        }
        value.assign(static_cast<std::size_t>(size), '\0');
        const ssize_t got = ::fgetxattr(fd, name.c_str(), &value[0], value.size());
        // The same two-step read as for the names: a value that grew between the two calls is
        // fetched again.
        if (got < 0 && errno == ERANGE) {
            continue;
        }
        if (got < 0) {
            return errno;
        }
        // The value may have shrunk between the two calls; resize keeps only the bytes actually
        // read.
        value.resize(static_cast<std::size_t>(got));
        return 0;
    }
}

}  // namespace

bool mapAclIds(std::string& value, const IdMap& ids) {
    // The value is a 4-byte version followed by 8-byte entries: 28 bytes hold three entries, while
    // 30 bytes are refused. A refused value is returned unchanged.
    if (value.size() < kAclHeaderSize || (value.size() - kAclHeaderSize) % kAclEntrySize != 0 ||
        readLittle(value, 0, 4) != kAclXattrVersion) {
        return false;
    }
    std::string mapped = value.substr(0, kAclHeaderSize);
    for (std::size_t at = kAclHeaderSize; at < value.size(); at += kAclEntrySize) {
        std::string entry = value.substr(at, kAclEntrySize);
        // The tag sits in bytes 0 and 1 and the id in bytes 4 to 7; the permission bytes in
        // between are copied as they are.
        const std::uint32_t tag = readLittle(entry, 0, 2);
        std::uint32_t id = readLittle(entry, 4, 4);
        bool kept = true;
        if (tag == kAclTagUser) {
            uid_t uid = id;
            // A named entry whose id has no match here is left out, as is every named entry of a
            // kind for which the map has no function; all other entries are kept unchanged.
            kept = ids.user && ids.user(uid);
            id = uid;
        } else if (tag == kAclTagGroup) {
            gid_t gid = id;
            kept = ids.group && ids.group(gid);
            id = gid;
        }
        if (kept) {
            writeLittle(entry, 4, 4, id);
            mapped += entry;
        }
    }
    value = mapped;
    return true;
}

int copyAttributes(int from, int to, const IdMap* ids) {
    std::vector<std::string> names;
    std::vector<std::string> old;
    if (int error = keptAttributeNames(from, names); error != 0) {
        return error;
    }
    // The names the target already holds are read first, so that those the source lacks can be
    // removed afterward.
    if (int error = keptAttributeNames(to, old); error != 0) {
        return error;
    }
    for (const std::string& name : names) {
        std::string value;
        if (int error = attributeValue(from, name, value); error != 0) {
            if (error == ENODATA) {
                continue;  // removed meanwhile
            }
            return error;
        }
        // Access lists are rewritten only when a map is given; without one, their ids are copied
        // as they stand.
        if (ids != nullptr && isAclAttribute(name) && !mapAclIds(value, *ids)) {
            return EINVAL;
        }
        // A target filesystem that does not support an attribute is passed over without error.
        if (::fsetxattr(to, name.c_str(), value.data(), value.size(), 0) != 0 &&
            errno != EOPNOTSUPP) {
            return errno;
        }
    }
    for (const std::string& name : old) {
        // Kept attributes on the target that the source does not have are removed; one that
        // vanished meanwhile (ENODATA) is no error.
        if (std::find(names.begin(), names.end(), name) == names.end() &&
            ::fremovexattr(to, name.c_str()) != 0 && errno != ENODATA) {
            return errno;
        }
    }
    return 0;
}

bool parsePermissions(const std::string& text, unsigned& permissions) {
    static const char kLetters[] = "rwx";
    if (text.size() != 3) {
        return false;
    }
    permissions = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (text[i] == kLetters[i]) {
            // The positions weigh 4, 2 and 1: "r-x" gives 4 | 1 = 5 and "rw-" gives 6, while any
            // other character, or a letter out of its place such as "w--", is refused.
            permissions |= 4u >> i;
        } else if (text[i] != '-') {
            return false;
        }
    }
    return true;
}
