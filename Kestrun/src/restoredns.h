// The DNS role of a restore: takes the name server's configuration file from
// the Ovix Server and brings back the zones of the set that the live
// configuration does not declare: their declarations, copied word for word
// from the backed-up configuration, are appended to the live one, and their
// zone files copied into the zone folder; then the name server is
// restarted. Zones the live configuration declares are left alone, so the
// restore can be repeated. A name server inside a chroot folder is handled
// inside it.
//
// The live configuration is copied beside itself as "<file>.ovixrestore"
// before it is first changed (an existing copy is kept: it holds the
// original) and is replaced whole, never half written. When named-checkconf
// is installed it checks the file before the first change and after the
// restore; a file that passed before and fails after is put back as it was.
#ifndef KESTRUN_RESTOREDNS_H
#define KESTRUN_RESTOREDNS_H

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "backupset.h"
#include "dnsnames.h"
#include "restorecontext.h"
#include "serveranswers.h"

// What the live configuration's copy adds to its name.
#define DNS_CONF_COPY_SUFFIX ".ovixrestore"

// Results of restoreZones, the restore before the restart.
constexpr int DNS_RESTORE_DONE = 0;          // reverse zones handled
constexpr int DNS_RESTORE_NO_DOMAINS = 1;    // no domain in the set: nothing restored
constexpr int DNS_RESTORE_NO_ADDRESSES = 2;  // no address in the set: no reverse zone

// The names (domains or addresses) whose declaration header, as headerOf
// gives it, is no line of the live configuration. Several names with one
// header go together.
std::vector<std::string> undeclaredZones(
    const std::vector<std::string>& names, const std::vector<std::string>& liveLines,
    const std::function<std::string(const std::string&)>& headerOf);

// The declarations of the backed-up configuration whose header line is one
// of headers: from that line to the first line that is exactly "};" (or the
// end), empty lines left out, in the order they stand there.
std::vector<std::string> zoneDeclarations(const std::vector<std::string>& backupLines,
                                          const std::set<std::string>& headers);

class RestoreDNS {
public:
    static constexpr const char* kQuestion = "Do you want to restore DNS Server (yes/no): ";
    static constexpr const char* kSetFolder = SET_DNS_FOLDER;
    static constexpr const char* kMissingMessage = "Cannot find DNS Backup";
    static constexpr const char* kAction = ACTION_SERVER_SETTINGS;

    explicit RestoreDNS(RestoreContext context);

    int ask() { return ROLE_OK; }  // nothing to ask
    // Takes the name server's configuration file. ROLE_SKIPPED, with its
    // message, when it is missing.
    int readAnswer(const ServerAnswer& answer);
    // The whole DNS restore and the name server's restart. ROLE_OK,
    // ROLE_SKIPPED when the set names no domain, ROLE_FAILED when an item
    // failed.
    int restoreDNSServer();
    // The restore without the restart: a DNS_RESTORE_ value; failed is set
    // when an item failed.
    int restoreZones(bool& failed);

    // For tests: the configuration file the answer would give, where the
    // chroot folder is looked up and which checkers are tried.
    void setConfFile(std::string confFile) { confName = std::move(confFile); }
    void setChrootSources(ChrootSources sources) { chroot = std::move(sources); }
    void setCheckers(std::vector<std::string> candidates) { checkers = std::move(candidates); }

private:
    // Appends every non-empty line of a set list to names; false, with its
    // message, when it cannot be read.
    bool getDNSDomains(const char* list, std::vector<std::string>& names);
    // Prints and drops the names that cannot name a zone file; false when
    // any was dropped.
    bool refuseUnsafe(std::vector<std::string>& names,
                      const std::function<std::string(const std::string&)>& zoneOf);
    // Drops the names the live configuration declares already.
    void filterDeclared(std::vector<std::string>& names,
                        const std::function<std::string(const std::string&)>& headerOf);
    // Appends the backed-up declarations of names to the live configuration.
    // False when they could not be.
    bool restoreDeclarations(const std::vector<std::string>& names,
                             const std::function<std::string(const std::string&)>& headerOf);
    // Copies the zone files of names; the number that could not be.
    int restoreZoneFiles(const std::vector<std::string>& names,
                         const std::function<std::string(const std::string&)>& zoneOf);
    // Runs the first installed checker on the live configuration: 0 when it
    // accepts it, its status otherwise, -1 when none is installed.
    int checkConfiguration(std::string& output);

    RestoreContext context;
    std::vector<std::string> iplessDomains;
    std::vector<std::string> ipbasedDomains;
    std::string confName;      // the configuration file as the Ovix Server names it
    std::string chrootFolder;  // empty when none
    std::string dnsConfFile;   // confName inside the chroot folder
    std::string zoneDir;       // the zone folder inside the chroot folder, empty when none
    ChrootSources chroot;
    std::vector<std::string> checkers;
    bool changed = false;
    std::string confBeforeRestore;  // the live configuration before this restore changed it
    bool confExisted = true;
    bool zoneDirMissingTold = false;
};

#endif
