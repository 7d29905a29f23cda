// Trees that someone other than root can shape: a hosted user's webspace or
// mail store, a backup set or webspace copy handed to the restore, a
// restored webspace while it is handed over to its owners. They are walked
// and changed only through this layer, by one rule: every entry is opened
// relative to its parent folder's descriptor without following a symbolic
// link, and inspected and changed through its own descriptor (fstat,
// fchown, fchmod, acl_set_fd), never through a path string. A link is data
// (its own status, its target text), never a way into another folder.
#ifndef OVIX_COMMON_SAFETREE_H
#define OVIX_COMMON_SAFETREE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>

#include "sysutil.h"

// How deep a walk goes below its root. A walk holds a descriptor per level;
// a deeper folder is reported (ENAMETOOLONG) and its content left out.
constexpr int kMaxWalkDepth = 256;

// Opens path, relative to the open folder base ("a/b/c"; "" or "." is base
// itself), without following a symbolic link at any component and without
// leaving base: openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the
// kernel has it, else one component at a time with O_NOFOLLOW. flags are
// open(2)'s; O_NOFOLLOW and O_CLOEXEC are added. A ".." component or an
// absolute path gives EXDEV; a link on the way ELOOP (or ENOTDIR with
// O_DIRECTORY); a file on the way ENOTDIR. Returns 0 with fd set, or the
// errno value.
int openBeneath(int base, const std::string& path, int flags, UniqueFd& fd);
// The same without openat2, one component at a time: what openBeneath does
// where the kernel lacks openat2.
int openBeneathStepwise(int base, const std::string& path, int flags, UniqueFd& fd);

// Opens the folder at path as the administrator names it (a link there is
// followed: the root of a walk is trusted, nothing below it is). 0 or errno.
int openFolder(const std::string& path, UniqueFd& fd);

// The part of the absolute path below the absolute folder, judged on the
// text: "//" counts as "/", a trailing "/" is ignored. True with relative set
// ("" when path is folder itself, else "a/b") when path is folder or lies
// below it; false when it lies elsewhere or holds a "." or ".." component.
bool pathBelow(const std::string& folder, const std::string& path, std::string& relative);

// Opens the entry name of the open folder folderFd through its own
// descriptor: a folder with wantFolder, else a regular file for reading
// (never blocking on a pipe that took its place). A link is never
// followed. Afterwards st holds the opened entry's status; an entry that is
// not of the kind asked for gives ENOTDIR (a folder asked for) or EINVAL.
int openEntry(int folderFd, const std::string& name, bool wantFolder, UniqueFd& fd,
              struct stat& st);

// One entry met on a walk.
struct WalkEntry {
    std::string path;     // relative to the root: "a", "a/b"
    std::string name;     // its last component
    int folderFd = -1;    // the open folder that holds it
    struct stat st = {};  // its status: a link's own; an opened entry's fstat
    int fd = -1;          // its own descriptor: always for a folder, for a
                          // regular file when the walk opens files, else -1
    int depth = 1;        // 1 for the root's own entries
};

// What a walk calls. visit is told of every entry below the root, parents
// before their content, names in sorted order; it returns false to leave a
// folder's content out. leave (optional) is told of a folder once its
// content was walked. problem (optional) is told of every entry that could
// not be read or opened (ENOENT: it vanished meanwhile), with its relative
// path ("" for the root).
struct WalkHandlers {
    std::function<bool(const WalkEntry&)> visit;
    std::function<void(const WalkEntry&)> leave;
    std::function<void(const std::string& path, int error)> problem;
    bool openFiles = false;  // give regular files a descriptor too
};

// Walks the tree below the open folder rootFd (borrowed; the root itself is
// not visited). Folders are entered only through descriptors opened without
// following links, so the walk never leaves the tree. Returns 0, or the
// first error told to problem; the walk goes on after every error.
int walkBeneath(int rootFd, const WalkHandlers& handlers);

// Removes the entry name of the open folder folderFd, and everything in it
// when it is a folder, without following any link. 0 or the errno value.
int removeTreeAt(int folderFd, const std::string& name);

// Gives the open entry fd to uid and gid ((uid_t)-1 or (gid_t)-1 leaves one
// unchanged), then sets its mode: changing the owner clears set-id bits,
// which the mode then puts back. 0 or the errno value.
int setOwnerAndMode(int fd, uid_t uid, gid_t gid, mode_t mode);

// Permissions of an access entry, as setfacl spells them.
constexpr unsigned kAclRead = 4;
constexpr unsigned kAclWrite = 2;
constexpr unsigned kAclExecute = 1;

// Adds the access entry of user uid with permissions (kAcl* bits) to the
// open entry fd, or changes that user's entry, and recalculates the mask,
// as "setfacl -m u:<user>:<permissions>" does. 0 or the errno value
// (EOPNOTSUPP where the file system keeps no access entries).
int addAccessEntry(int fd, uid_t uid, unsigned permissions);

// Maps the numeric user and group ids of an entry's access entries (see
// copyAttributes); a user or group the map cannot place gives false, and
// its entry is left out.
struct IdMap {
    std::function<bool(uid_t& uid)> user;
    std::function<bool(gid_t& gid)> group;
};

// Makes the extended attributes of the open entry to those of the open
// entry from that a copy keeps: its POSIX access entries (and a folder's
// default entries) and its "user." attributes; others (security labels,
// file capabilities, "trusted.") are never copied. Attributes of to that
// from lacks are removed. With ids, the users and groups named by access
// entries are mapped. 0 or the errno value; a file system that keeps no
// such attributes on either side (EOPNOTSUPP) counts as done.
int copyAttributes(int from, int to, const IdMap* ids = nullptr);

// The access entries of an xattr value (the kernel's "system.posix_acl_*"
// format) with their users and groups mapped by ids; entries ids cannot
// place are left out. False when value is not of that format.
bool mapAclIds(std::string& value, const IdMap& ids);

// The kAcl* bits of "rwx", "--x", "r-x": each position a letter or "-".
// False when the text is not of that form.
bool parsePermissions(const std::string& text, unsigned& permissions);

#endif
