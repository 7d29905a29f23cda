/*
 * Copies a backup's mail store, the folder beside the set folder, into live mailbox folders. open
 * must run first: it opens that folder as a descriptor, and until it succeeds with a mailspace,
 * copy does nothing. Each copy opens its source beneath the mailspace and the target below
 * liveRoot through openBeneath, then hands both to copyTreeInto. For names already taken in the
 * live folder, takenMailName decides the outcome, given the backup's own entry to compare against.
 */
#include "mailmessages.h"

#include <fcntl.h>

#include <cerrno>
#include <vector>

#include "backupset.h"
#include "fileops.h"
#include "filetext.h"
#include "reporter.h"
#include "safetree.h"

namespace msg {
const char* const kRestoring = "Restoring mail messages from ";
const char* const kNone = "No mail messages beside the set, mailboxes left empty: ";
const char* const kUnreadable = "Mail messages beside the set cannot be read: ";
const char* const kNotRestored = "Mail message not restored: ";
const char* const kNotRealFolder = "Mail messages not restored, not a real folder: ";
}  // namespace msg

namespace {

// The folders of a Maildir that hold messages, one file each.
bool isMaildirFolder(const std::string& name) {
    return name == "cur" || name == "new" || name == "tmp";
}

// The name of the folder that holds path ("" directly in the copied folder).
std::string parentName(const std::string& path) {
    // Example: "alice/Maildir/cur/1" gives "cur"; "a/b" gives "a" because no second slash is
    // found, so the name runs from the start; "b" gives "".
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return std::string();
    }
    const std::size_t start = path.rfind('/', slash - 1);
    return path.substr(start == std::string::npos ? 0 : start + 1,
                       start == std::string::npos ? slash : slash - start - 1);
}

std::string parentPath(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Why a folder could not be opened beneath its root.
std::string notOpened(int error) {
    // ELOOP and ENOTDIR are worded as a link or file standing in the folder's place; other errors
    // use errorText.
    return error == ELOOP || error == ENOTDIR ? "a link or file is in its place" : errorText(error);
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Example: "/backup/set1/" loses its slash, and its parent "/backup" gives "/backup/"
// MAILSPACE_FOLDER. "/set1" has parent "/", and the check keeps the slash from doubling. "set1",
// with no slash, gives the bare relative name.
std::string mailspaceBeside(const std::string& setFolder) {
    const std::string set = withoutTrailingSlashes(setFolder);
    const std::size_t slash = set.rfind('/');
    if (slash == std::string::npos) {
        return MAILSPACE_FOLDER;
    }
    const std::string parent = withoutTrailingSlashes(set.substr(0, slash + 1));
    return (parent == "/" ? "" : parent) + "/" MAILSPACE_FOLDER;
}

TakenName takenMailName(const std::string& path, const struct stat& existing,
                        const struct stat* backup) {
    // The Maildir check comes first, so a Maildir message is kept even when it is empty. The
    // backup match needs the same seconds and nanoseconds of modification time, so an entry
    // changed since is written beside.
    if (isMaildirFolder(parentName(path))) {
        return TakenName::Keep;
    }
    if (S_ISREG(existing.st_mode) && existing.st_size == 0) {
        return TakenName::Replace;
    }
    if (backup != nullptr && (existing.st_mode & S_IFMT) == (backup->st_mode & S_IFMT) &&
        existing.st_size == backup->st_size && existing.st_mtim.tv_sec == backup->st_mtim.tv_sec &&
        existing.st_mtim.tv_nsec == backup->st_mtim.tv_nsec) {
        return TakenName::Keep;
    }
    return TakenName::Beside;
}

MailMessages::MailMessages(const std::string& setFolder, Reporter& out)
    : reporter(out), folder(mailspaceBeside(setFolder)) {}

bool MailMessages::open() {
    // Where the administrator placed it: a link there is followed.
    const int error = openFolder(folder, mailspace);
    // A missing mailspace is no error: open succeeds and mailspace stays closed, so every copy
    // returns true at once.
    if (error == ENOENT) {
        reporter.print(msg::kNone + folder);
        return true;
    }
    if (error != 0) {
        reporter.print(msg::kUnreadable + folder + ": " + errorText(error));
        return false;
    }
    reporter.print(msg::kRestoring + folder);
    return true;
}

bool MailMessages::copy(const std::string& below, const std::string& liveRoot,
                        const std::string& liveRel) {
    // With no open mailspace, because none lies beside the set or open was not called, there is
    // nothing to copy, which counts as success.
    if (!mailspace.valid()) {
        return true;
    }
    UniqueFd source;
    int error = openBeneath(mailspace.get(), below, O_RDONLY | O_DIRECTORY, source);
    if (error == ENOENT) {
        return true;  // no messages were kept for it
    }
    if (error != 0) {
        reporter.print(msg::kNotRestored + visibleName(folder + "/" + below) + " (" +
                       notOpened(error) + ")");
        return false;
    }
    // The live folder must be the one the restore made: no link on the way.
    UniqueFd root;
    UniqueFd live;
    // liveRoot itself is opened as given, and only liveRel below it is walked with openBeneath;
    // both steps must succeed.
    error = openFolder(liveRoot, root);
    if (error == 0) {
        error = openBeneath(root.get(), liveRel, O_RDONLY | O_DIRECTORY, live);
    }
    const std::string target = liveRoot + "/" + liveRel;
    if (error != 0) {
        reporter.print(msg::kNotRealFolder + visibleName(target) + " (" + notOpened(error) + ")");
        return false;
    }
    const int sourceFd = source.get();
    TreeCopyOptions options;
    options.ownerFromFolder = true;
    // For a taken name (path relative to the copied folder), this opens the backup's parent folder
    // beneath sourceFd and stats the entry without following a link. If either step fails, backup
    // is null and the entry cannot match a previous restore. source stays open until copy returns,
    // so sourceFd remains valid.
    options.whenTaken = [sourceFd](const std::string& path, const struct stat& existing) {
        UniqueFd parent;
        struct stat backup;
        const bool known =
            openBeneath(sourceFd, parentPath(path), O_RDONLY | O_DIRECTORY, parent) == 0 &&
            ::fstatat(parent.get(), baseName(path).c_str(), &backup, AT_SYMLINK_NOFOLLOW) == 0;
        return takenMailName(path, existing, known ? &backup : nullptr);
    };
    std::vector<CopyProblem> problems;
    if (copyTreeInto(sourceFd, target, problems, options)) {
        return true;
    }
    for (const CopyProblem& problem : problems) {
        // An empty problem path is the copied folder itself, named by below.
        const std::string path = problem.path.empty() ? below : below + "/" + problem.path;
        reporter.print(msg::kNotRestored + visibleName(folder + "/" + path) + " (" +
                       problem.reason + ")");
    }
    return false;
}
