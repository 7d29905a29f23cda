#include "restoremailserver.h"

#include <utility>

RestoreMailServer::RestoreMailServer(RestoreContext restoreContext)
    : context(std::move(restoreContext)), backupPath(context.setFolder) {}

int RestoreMailServer::restoreMailServer() {
    // The mail domains, the mailboxes and the mail server's restart arrive
    // here later.
    return ROLE_OK;
}
