// The DNS role of a backup run: asks the Ovix Server for the server's
// addresses, its DNS domains and the name server's configuration file, then
// copies into the set the configuration file, the two lists and the zone
// file of every domain (forward zone) and address (reverse zone). A name
// server inside a chroot folder is read inside it.
#ifndef OVIXBACKUP_BACKUPDNSSERVER_H
#define OVIXBACKUP_BACKUPDNSSERVER_H

#include <string>
#include <vector>

#include "backuprole.h"
#include "dnsnames.h"

// Results of backupDNS.
constexpr int DNS_BACKUP_DONE = 0;
constexpr int DNS_BACKUP_NO_FOLDER = 1;     // a set folder could not be made
constexpr int DNS_BACKUP_NO_CONF_COPY = 2;  // the configuration file was not copied
constexpr int DNS_BACKUP_INCOMPLETE = 3;    // a list, a zone file or the zone folder missing

// The name under which the name server's configuration file is kept in the
// set: its base name. Empty when that name cannot be a file of the set's
// dns/domains folder (no name, "." or "..", or one of the set's own lists).
std::string dnsConfCopyName(const std::string& namedConfFile);

class BackupDNSServer {
public:
    static const RoleQuestion kQuestion;

    explicit BackupDNSServer(const BackupContext& context);

    // Takes the addresses, the DNS domains this system can handle (see
    // acceptDomainName) and the configuration file from the answer.
    void readAnswer(const std::vector<std::string>& entries);

    // Backs the role up; prints "DNS Backup is successfull" and returns
    // ROLE_DONE only when everything was backed up.
    int run();

    // The DNS backup into the set, with the configuration file as the Ovix
    // Server names it (without the chroot folder). Returns a DNS_BACKUP_
    // value, after reporting why.
    int backupDNS(const std::string& namedConfFile);

    // For tests: where the chroot folder is looked up.
    void setChrootSources(ChrootSources sources) { chroot = std::move(sources); }

private:
    // Reports the names that cannot name a zone file and keeps the others.
    void refuseUnsafeNames();
    // Writes the two lists; false when either was not written.
    bool backupDNSDomains();
    // Copies the zone files, the configuration file's path with the chroot
    // folder in front; false when any was not copied.
    bool backupZoneFiles(const std::string& namedConfFile);
    // Copies zoneDir/db.<zone> into the set; false, reported for name, when
    // it could not be.
    bool copyZoneFile(const std::string& zoneDir, const std::string& zone, const std::string& name);

    const BackupContext& context;
    std::string targetPath;  // the backup location
    std::vector<std::string> ipbasedDNSDomains;
    std::vector<std::string> iplessDNSDomains;
    std::string confFile;
    bool valid = false;
    bool refused = false;  // a name from the Ovix Server was refused
    ChrootSources chroot;
};

#endif
