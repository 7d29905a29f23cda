#include "restoredns.h"

#include <utility>

#include "reporter.h"

namespace msg {
const char* const kBadSettings = "Invalid values from Ovix Server for DSN conf file";
}  // namespace msg

RestoreDNS::RestoreDNS(RestoreContext restoreContext) : context(std::move(restoreContext)) {}

int RestoreDNS::readAnswer(const ServerAnswer& answer) {
    dnsConfFile = readServerSettings(answer.entries).dnsConfFile;
    if (dnsConfFile.empty()) {
        context.reporter.print(msg::kBadSettings);
        return ROLE_SKIPPED;
    }
    return ROLE_OK;
}

int RestoreDNS::restoreDNSServer() {
    // The zones, the name server's configuration and its restart arrive here
    // later.
    return ROLE_OK;
}
