// The mail messages of a backup come back: the copy of the mail store that
// the backup keeps beside its sets (the backup location's mailspace folder,
// a folder per mail domain) is copied into the restored domains' folders.
// The mailspace is shaped by whoever could write the backup location, as
// the set is: it is opened where the administrator placed it and
// everything below it is reached through the walker, a link in it coming
// back as a link. The live folders may have taken new mail since the
// reinstall: no message there is ever replaced or removed.
#ifndef KESTRUN_MAILMESSAGES_H
#define KESTRUN_MAILMESSAGES_H

#include <sys/stat.h>

#include <string>

#include "sysutil.h"
#include "treecopy.h"

class Reporter;

// The mailspace folder beside the set folder setFolder (as the
// administrator typed it): the set's parent folder + "/mailspace".
std::string mailspaceBeside(const std::string& setFolder);

// What becomes of a file of the mailspace (path: relative to the folder
// copied) whose name the live folder holds already (existing; backup: the
// mailspace's own entry, null when it cannot be told). A Maildir message (a
// file in a "cur", "new" or "tmp" folder) stays as it is: Keep. Any other
// file (an mbox) or link is replaced when it is an empty file, stays when
// it is the backup's entry restored before (same kind, size and
// modification time), and otherwise the backup's is written beside it:
// Beside.
TakenName takenMailName(const std::string& path, const struct stat& existing,
                        const struct stat* backup);

class MailMessages {
public:
    MailMessages(const std::string& setFolder, Reporter& reporter);

    // Opens the mailspace beside the set and prints "Restoring mail
    // messages from " and its path; when there is none, prints "No mail
    // messages beside the set, mailboxes left empty: " and the path looked
    // at (copy then has nothing to do). False, told, when the mailspace is
    // there but cannot be read.
    bool open();

    // Copies the mailspace's folder below (a path such as "site.test" or
    // "site.test/alice/Maildir") into the live folder liveRoot/liveRel,
    // which must be a real folder reached from liveRoot (trusted: the
    // mail server's own folder) without a link. Entries made get the owner
    // and group of the live folder they are made in; taken names are
    // decided by takenMailName. A mailspace without that folder has nothing
    // to copy. False when something was not copied, each entry printed with
    // its reason.
    bool copy(const std::string& below, const std::string& liveRoot, const std::string& liveRel);

private:
    Reporter& reporter;
    std::string folder;  // the mailspace's path
    UniqueFd mailspace;  // open when there are messages to restore
};

#endif
