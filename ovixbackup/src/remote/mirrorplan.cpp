/*
 * Decides what a mirror sends. listLocalTree opens a local folder as a root descriptor and walks
 * it into lists of root-relative folder and file paths, warning about links and names it will not
 * pass on. openTreeFile later opens one of those paths beneath the same root descriptor and checks
 * that it is still a regular file. mirrorNeedsUpload compares a local file's size and time with
 * what is known of its remote copy. The root that listLocalTree fills is the one openTreeFile
 * expects, together with paths from tree.files.
 */
#include "mirrorplan.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>

#include "fileops.h"
#include "filetext.h"
#include "ftpreply.h"
#include "safetree.h"
#include "sysutil.h"

bool mirrorNeedsUpload(const MirrorFacts& facts, int timeDiffMins) {
    // A remote size below 1 or a remote time below 1 counts as unknown, so the file is sent rather
    // than compared.
    if (!facts.remoteSizeKnown || facts.remoteSize < 1 || facts.remoteTime < 1) {
        return true;
    }
    if (facts.remoteSize != facts.localSize) {
        return true;
    }
    // Compares against the end of the span the remote time may stand for, so a listing that gives
    // only the day does not make every file look out of date.
    const time_t latest = facts.remoteTime + facts.remoteTimeSpan;
    double minutes = static_cast<double>(facts.localTime - latest) / 60.0 - timeDiffMins;
    // trunc cuts part minutes toward zero. With localTime 150 s after latest and timeDiffMins 1,
    // the result is 2.5 - 1 = 1.5, truncated to 1, so the file is sent. At 90 s the result is 0.5,
    // truncated to 0, so it is not sent. A result of -0.5 also truncates to 0.
    return std::trunc(minutes) > 0;
}

bool listLocalTree(const std::string& path, const CopyFilter& filter, Reporter* reporter,
                   UniqueFd& root, LocalTree& tree, const char* where) {
    // Each message goes both to the log and to the output. Nothing is told when reporter is null.
    auto report = [reporter](const std::string& text, Severity severity) {
        if (reporter != nullptr) {
            reporter->log(text, severity);
            reporter->print(text);
        }
    };
    if (openFolder(path, root) != 0) {
        report("Cannot Open Stream with " + path, Severity::Failure);
        return false;
    }
    WalkHandlers walk;
    walk.visit = [&](const WalkEntry& entry) {
        // Only entries directly under the root (depth 1) are checked with topEntryFiltered. Deeper
        // entries go only through fileFiltered or folderFiltered.
        if (entry.depth == 1 && filter.topEntryFiltered(entry.name, S_ISDIR(entry.st.st_mode))) {
            return false;
        }
        // Paths in tree begin with "/" and are relative to the root, so an entry path a/b.html is
        // stored as /a/b.html.
        const std::string relative = "/" + entry.path;
        // Names become remote commands or keys: a line end in one would be a
        // command of its own (and, told as it is, a line of the log).
        if (!isPlainEntryName(entry.name)) {
            report(std::string("Name not sent to ") + where + ": " + visibleName(relative),
                   Severity::Warning);
            return false;
        }
        // A link is warned about and put in neither list. An entry that is not a link, regular
        // file or folder is passed over without a word.
        if (S_ISLNK(entry.st.st_mode)) {
            // What a link names may be anybody's file.
            report(std::string("Link not sent to ") + where + ": " + relative, Severity::Warning);
        } else if (S_ISREG(entry.st.st_mode)) {
            if (!filter.fileFiltered(entry.name)) {
                tree.files.push_back(relative);
            }
        } else if (S_ISDIR(entry.st.st_mode)) {
            if (filter.folderFiltered(entry.name)) {
                return false;
            }
            // A folder is recorded when it is itself visited. A folder that folderFiltered rejects
            // returned false above and is not recorded.
            tree.folders.push_back(relative);
        }
        return true;
    };
    walk.problem = [&](const std::string& entry, int error) {
        // An entry that has vanished (ENOENT) is neither told nor counted. Any other error adds
        // one to tree.failures.
        if (error != ENOENT) {
            report("Cannot Open Stream with " + path + "/" + entry + ": " + errorText(error),
                   Severity::Failure);
            ++tree.failures;
        }
    };
    walkBeneath(root.get(), walk);
    // Returns true even when some entries failed; those show only in tree.failures.
    return true;
}

bool openTreeFile(int root, const std::string& rootPath, const std::string& rel,
                  Reporter* reporter, UniqueFd& file, struct stat& st) {
    // rel begins with "/", so substr(1) makes it relative to the root descriptor. O_NONBLOCK keeps
    // the open from waiting if the path is now a FIFO.
    int error = openBeneath(root, rel.substr(1), O_RDONLY | O_NONBLOCK, file);
    // fstat on the opened descriptor, not on the path, checks the very file that will be read,
    // since it may have been replaced after the walk.
    if (error == 0 && ::fstat(file.get(), &st) != 0) {
        error = errno;
    }
    // A file that opened but is no longer a regular file is reported without errno text.
    if (error == 0 && S_ISREG(st.st_mode)) {
        return true;
    }
    if (reporter != nullptr) {
        const std::string text = "Cannot get mod time for local file   " + rootPath + rel + ": " +
                                 (error != 0 ? errorText(error) : "no longer a regular file");
        reporter->log(text, Severity::Failure);
        reporter->print(text);
    }
    return false;
}
