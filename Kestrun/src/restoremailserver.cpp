#include "restoremailserver.h"

#include <utility>

#include "ovixconfig.h"
#include "sysutil.h"

RestoreMailServer::RestoreMailServer(RestoreContext restoreContext)
    : context(std::move(restoreContext)), backupPath(context.setFolder) {}

// Temporary dispatch for testing the qmail branch; dropped at the merge.
int RestoreMailServer::restoreMailServer() {
    LineReader reader(setPath(backupPath, SET_MAIL_DOMAINS_FILE));
    std::string line;
    while (reader.next(line) == LineReader::Result::Line) {
        if (!line.empty()) {
            mailDomains.push_back(line);
        }
    }
    totalMailDomains = mailDomains;
    std::string kind;
    getParamFromOvixConfFile(context.panelConfFile, kind, "MailServerName");
    if (kind == "qmail") {
        return restoreQMail() == kQMailDone ? ROLE_OK : ROLE_FAILED;
    }
    return ROLE_OK;
}
