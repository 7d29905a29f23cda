// Files and folders as the roles handle them: a file's type, size and times
// without following links, the names in a folder, a walk over a tree that
// never follows a symbolic link, a copy that keeps mode, owner and times,
// and owner and mode changes. Every operation returns 0 on success or the
// errno value of its failure, so that the reason reaches the log and tests.
#ifndef OVIX_COMMON_FILEOPS_H
#define OVIX_COMMON_FILEOPS_H

#include <sys/types.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

enum class FileType { Regular, Directory, Symlink, Other };

struct FileInfo {
    FileType type = FileType::Other;
    off_t size = 0;
    struct timespec modified = {};
    mode_t mode = 0;  // permission bits, with set-id and sticky bits
    uid_t owner = 0;
    gid_t group = 0;
};

// The text of an errno value, for messages and the log.
std::string errorText(int error);

// What path itself is (a symbolic link is not followed).
int readFileInfo(const std::string& path, FileInfo& info);

// The size of path (a symbolic link is not followed), 0 when it cannot be
// read: for watching a file grow.
long long fileSize(const std::string& path);

// The names in folder, sorted, without "." and "..". A folder that is a
// symbolic link is refused (ELOOP or ENOTDIR), not followed.
int listFolder(const std::string& folder, std::vector<std::string>& names);

// The names in the open folder folderFd (which stays open), sorted, without
// "." and "..".
int listFolderAt(int folderFd, std::vector<std::string>& names);

// One entry of a folder as the folder lists it: its name and its kind
// (DT_DIR, DT_REG, DT_LNK, ...; DT_UNKNOWN where the file system does not
// tell).
struct FolderEntry {
    std::string name;
    unsigned char type;
};

// The entries of the open folder folderFd, read from the folder's start
// through that descriptor (which stays open), sorted by name, without "."
// and "..". 0 or the errno value.
int readFolderAt(int folderFd, std::vector<FolderEntry>& entries);

// Removes what killed writers left in a folder: the entries (never folders)
// named prefix and six letters or digits, as PendingFile and the other
// writers of the suite name their temporary files. The At form takes an
// open folder.
void removeLeftoversAt(int folderFd, const std::string& prefix);
void removeLeftovers(const std::string& folder, const std::string& prefix);

// One entry met on a walk: its path relative to the root ("a", "a/b").
struct TreeEntry {
    std::string path;
    FileInfo info;
};

// A folder of the walk that could not be read, and why.
struct WalkError {
    std::string path;  // relative to the root; empty for the root itself
    int error = 0;
};

// Walks the tree under root (a link as root is refused) with walkBeneath
// (safetree.h): parents before their content, names in sorted order,
// symbolic links reported as such and never followed. visit returns false
// to leave a folder's content out. An entry that cannot be read is added to
// errors (when given) and the walk goes on. Returns 0, or the first error
// met. For what only needs names and kinds; changes go through descriptors.
int walkTree(const std::string& root, const std::function<bool(const TreeEntry&)>& visit,
             std::vector<WalkError>* errors = nullptr);

// Copies what is left to read of the open file from into the open file to:
// in the kernel where it can, through a bounded buffer where it cannot. A
// regular file's holes stay holes in the copy (only the ranges SEEK_DATA
// finds are written; the copy ends at the source's length). Adds the bytes
// of data copied to *bytes when given. Returns 0 or an errno value.
int copyData(int from, int to, long long* bytes = nullptr);

// Copies the regular file from to the path to, with from's mode, owner and
// modification time. The copy is written beside to and renamed over it only
// when complete, so to is never left half-written. A source that is a
// symbolic link or not a regular file is refused (ELOOP or EINVAL).
int copyFile(const std::string& from, const std::string& to);
// The same from the open regular file source (borrowed), from its current
// offset.
int copyOpenFile(int source, const std::string& to);

// Owner and mode of path itself; a symbolic link is never followed.
int changeOwner(const std::string& path, uid_t owner, gid_t group);
int changeMode(const std::string& path, mode_t mode);

#endif
