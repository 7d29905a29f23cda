// Copies a folder tree from a backup (the web content, the statistics
// configuration, the mail messages) into a live folder. The backup is a
// tree somebody else may have shaped and the live tree belongs to its users,
// so both are walked through descriptors (safetree): every entry below the
// target is opened relative to its parent without following links, files
// are written beside their place and renamed into it, and a link in the
// backup is restored as a link. Restored entries carry no set-user-ID or
// set-group-ID bit and no attribute but access entries and "user." ones: a
// backup kept on another server may have been altered.
//
// What comes back besides the bytes: modes, modification times (a folder's
// set once its content is written; a link's own), holes of sparse files,
// further names of a file (hard links) as further names, access entries and
// user attributes.
#ifndef KESTRUN_TREECOPY_H
#define KESTRUN_TREECOPY_H

#include <sys/stat.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "safetree.h"

// An entry that was not copied, and why.
struct CopyProblem {
    std::string path;    // relative to the source folder; empty for the folders themselves
    std::string reason;  // errno text, or what stood in the way
};

// What happens to a file of the backup whose name the target holds already.
enum class TakenName {
    Replace,  // the backup's file replaces it
    Keep,     // the target's file stays; the backup's is left out
    Beside,   // the target's file stays; the backup's is written as <name>.restored
};

// The suffix of a file written beside a taken name.
#define TREECOPY_BESIDE_SUFFIX ".restored"

struct TreeCopyOptions {
    // The owner and group each copied entry gets, from its status in the
    // backup; false leaves the entry the caller's (root's). Null: the
    // caller's.
    std::function<bool(const struct stat& backup, uid_t& uid, gid_t& gid)> owner;
    // Each entry made gets the owner and group of the target folder it is
    // made in (after owner, when both are given).
    bool ownerFromFolder = false;
    // Users and groups of access entries, mapped as the owners are; null
    // keeps their numbers.
    const IdMap* ids = nullptr;
    // For a file (or link) whose name the target holds: the relative path
    // and the target's entry. Null: Replace. Whatever it says, a folder in
    // the way is never replaced, and a name taken while the copy is
    // written is never overwritten unless it says Replace.
    std::function<TakenName(const std::string& path, const struct stat& existing)> whenTaken;
};

// Options that give every copied entry, and every user and group its access
// entries name, the id ids gives its backed-up one; root (0) for an owner or
// group ids cannot place (an access entry is then left out).
TreeCopyOptions ownersMappedBy(const IdMap& ids);

// What copyTreeInto did.
struct TreeCopyStats {
    long long copied = 0;  // files, links and further names written
    long long kept = 0;    // files left out because the target's stayed
    long long beside = 0;  // files written beside a taken name
};

// Copies the content of source into target (created with its parents when
// missing): folders merged, files and links put in place as options say,
// entries of target that source lacks left alone. Returns true when
// everything was copied; otherwise problems names each entry left out. The
// second form takes an open source folder (borrowed).
bool copyTreeInto(const std::string& source, const std::string& target,
                  std::vector<CopyProblem>& problems, const TreeCopyOptions& options = {},
                  TreeCopyStats* stats = nullptr);
bool copyTreeInto(int source, const std::string& target, std::vector<CopyProblem>& problems,
                  const TreeCopyOptions& options = {}, TreeCopyStats* stats = nullptr);

#endif
