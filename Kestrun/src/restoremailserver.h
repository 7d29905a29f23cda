// The mail role of a restore. It asks the Ovix Server nothing: what it
// restores is all in the backup set.
#ifndef KESTRUN_RESTOREMAILSERVER_H
#define KESTRUN_RESTOREMAILSERVER_H

#include "backupset.h"
#include "restorecontext.h"

class RestoreMailServer {
public:
    static constexpr const char* kQuestion = "Do you want to restore Mail Server (yes/no): ";
    static constexpr const char* kSetFolder = SET_MAIL_FOLDER;
    static constexpr const char* kMissingMessage = "Cannot find Mailserver Backup";
    static constexpr const char* kAction = nullptr;

    explicit RestoreMailServer(RestoreContext context);

    int ask() { return ROLE_OK; }  // nothing to ask
    int restoreMailServer();

private:
    RestoreContext context;
};

#endif
