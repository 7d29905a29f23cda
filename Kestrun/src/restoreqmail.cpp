// The qmail branch of the mail restore: vpopmail domains and mailboxes, and
// qmail's assignment and control files.
#include "restoremailserver.h"

int RestoreMailServer::restoreQMail() {
    return 0;  // arrives later
}

int RestoreMailServer::restoreQMailUser(const std::string&, const std::string&, const std::string&,
                                        const std::string&) {
    return 0;  // arrives later
}

void RestoreMailServer::getLogin(const std::string&, std::string& userName, std::string& password) {
    userName.clear();
    password.clear();
}
