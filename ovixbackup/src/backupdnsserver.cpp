/*
 * Backs up the DNS role. readAnswer takes the server's addresses, its DNS domains and the name
 * server's configuration file from the Ovix Server's answer; run refuses an invalid answer and
 * otherwise calls backupDNS. backupDNS makes the three set folders, drops names that cannot name a
 * zone file, writes the two lists, keeps a copy of the configuration file and copies each zone
 * file. The configuration file and the zone files are read under the chroot folder that
 * GetChrootedDirPath gives for chroot. The refused flag links refuseUnsafeNames to the result of
 * backupDNS, so readAnswer must come before run.
 */
#include "backupdnsserver.h"

#include <cerrno>
#include <utility>

#include "backupset.h"
#include "fileops.h"
#include "filetext.h"
#include "foldercopy.h"
#include "ovixserver.h"
#include "pendingfile.h"
#include "reporter.h"
#include "serveranswers.h"

namespace msg {
const char* const kNoConnection = "Cannot connect with Ovix Server to get DNS Domanins";
const char* const kBackingUp = "Backing up DNS";
const char* const kInvalidPacket = "Invalid DNS Server packet from Ovix Server";
const char* const kInvalidAnswer = "Not a valid DNS server infomation, aborting DNS server backup";
const char* const kDone = "DNS Backup is successfull";
const char* const kNoDnsFolder = "Cannot create dns folder";
const char* const kNoZonesFolder = "Cannot create /dns/zones folder";
const char* const kNoDomainsFolder = "Cannot create /dns/domains folder";
const char* const kConfNotCopiedPrint = "Cannot backup named conf file";
const char* const kConfNotCopiedLog = "Cannot backup Bind conf file";
const char* const kAddressesNotWrittenPrint = "Can not Open file to write IPBased DNS Domains ";
const char* const kAddressesNotWrittenLog = "Cannot open file to backup IPBased DNSDomains";
const char* const kDomainsNotWrittenPrint = "Cannot Open file to write IPLess DNS Domains ";
const char* const kDomainsNotWrittenLog = "Cannot open file to backup IPLess DNSDomains";
const char* const kNoZoneDir = "Cannot find ZoneFile path so no backup of zone files";
const char* const kZoneNotCopied = "Cannot backup zone file for domain: ";
}  // namespace msg

namespace {

// Zone files and lists are public; the configuration may hold keys.
constexpr mode_t kSetFileMode = 0644;
constexpr mode_t kConfCopyMode = 0600;

// Puts a line feed after each name, so an empty list gives empty text and {"a", "b"} gives
// "a\nb\n".
std::string listText(const std::vector<std::string>& names) {
    std::string content;
    for (const std::string& name : names) {
        content += name + "\n";
    }
    return content;
}

}  // namespace

const RoleQuestion BackupDNSServer::kQuestion = {
    ACTION_SERVER_DNS,    // action
    kGreetingSizeDNS,     // greetingSize
    msg::kNoConnection,   // noConnectionLog
    msg::kNoConnection,   // noConnectionPrint
    false,                // addressLineEnd
    msg::kBackingUp,      // startLog
    nullptr,              // startPrint
    msg::kInvalidPacket,  // invalidPacket
    true,                 // invalidLineEnd
    false,                // readsOtherAnswers
};

std::string dnsConfCopyName(const std::string& namedConfFile) {
    return confCopyName(kDnsConfCopy, namedConfFile);
}

BackupDNSServer::BackupDNSServer(const BackupContext& runContext)
    : context(runContext), targetPath(runContext.location) {}

// Only the domains pass through acceptedDomainNames. The addresses are kept as given and are
// checked later, by refuseUnsafeNames.
void BackupDNSServer::readAnswer(const std::vector<std::string>& entries) {
    DNSServerInfo info = readDNSServerInfo(entries);
    ipbasedDNSDomains = std::move(info.addresses);
    iplessDNSDomains = acceptedDomainNames(std::move(info.domains));
    confFile = std::move(info.confFile);
    valid = info.valid;
}

// Any result of backupDNS other than DNS_BACKUP_DONE has already been reported inside it, so run
// only maps it to ROLE_FAILED.
int BackupDNSServer::run() {
    if (!valid) {
        logUnusableAnswer(context, msg::kInvalidAnswer);
        return ROLE_FAILED;
    }
    if (backupDNS(confFile) != DNS_BACKUP_DONE) {
        return ROLE_FAILED;
    }
    context.reporter->print(msg::kDone);
    return ROLE_DONE;
}

int BackupDNSServer::backupDNS(const std::string& namedConfFile) {
    Reporter& reporter = *context.reporter;
    const struct {
        const char* folder;
        const char* message;
    } folders[] = {{SET_DNS_FOLDER, msg::kNoDnsFolder},
                   {SET_DNS_ZONES_FOLDER, msg::kNoZonesFolder},
                   {SET_DNS_DOMAINS_FOLDER, msg::kNoDomainsFolder}};
    // Stops at the first folder that cannot be made, so no later folder, list or copy is tried.
    for (const auto& folder : folders) {
        if (!makeSetFolders(context, folder.folder)) {
            reporter.print(folder.message);
            return DNS_BACKUP_NO_FOLDER;
        }
    }
    // Refusal comes before the lists, so a refused name is never written. backupDNSDomains runs
    // before refused is tested, so both lists are written even when a name was refused, and the
    // result is still DNS_BACKUP_INCOMPLETE.
    refuseUnsafeNames();
    int result = backupDNSDomains() && !refused ? DNS_BACKUP_DONE : DNS_BACKUP_INCOMPLETE;

    // The chroot folder goes in front of the name the Ovix Server gave. The zone folder is later
    // found from this same path, not from the set's copy.
    const std::string chrootFolder = GetChrootedDirPath(chroot);
    const std::string conf = chrootFolder + namedConfFile;
    const int error =
        keepConfCopy(context, kDnsConfCopy, dnsConfCopyName(namedConfFile), conf, kConfCopyMode);
    // A failed copy is reported, but the zone files are still copied, because they are read from
    // the original file.
    if (error != 0) {
        reporter.failure(msg::kConfNotCopiedLog, msg::kConfNotCopiedPrint);
        reporter.log(visibleName(conf) + ": " + errorText(error), Severity::Failure);
    }
    if (!backupZoneFiles(conf) && result == DNS_BACKUP_DONE) {
        result = DNS_BACKUP_INCOMPLETE;
    }
    // A missing configuration copy outranks an incomplete result: both failing gives
    // DNS_BACKUP_NO_CONF_COPY.
    return error != 0 ? DNS_BACKUP_NO_CONF_COPY : result;
}

// A domain must pass isSafeZoneName, and an address must give a non-empty reverseZoneName. Each
// refused name is reported through visibleName and sets refused. The kept names keep their order.
void BackupDNSServer::refuseUnsafeNames() {
    std::vector<std::string> domains;
    for (std::string& domain : iplessDNSDomains) {
        if (isSafeZoneName(domain)) {
            domains.push_back(std::move(domain));
        } else {
            context.reporter->failure(msg::kZoneNotCopied + visibleName(domain), false);
            refused = true;
        }
    }
    iplessDNSDomains = std::move(domains);
    std::vector<std::string> addresses;
    for (std::string& address : ipbasedDNSDomains) {
        if (!reverseZoneName(address).empty()) {
            addresses.push_back(std::move(address));
        } else {
            context.reporter->failure(msg::kZoneNotCopied + visibleName(address), false);
            refused = true;
        }
    }
    ipbasedDNSDomains = std::move(addresses);
}

// The second list is written even when the first was not; each failure is reported on its own.
bool BackupDNSServer::backupDNSDomains() {
    const std::string root = context.setRoot();
    bool ok = true;
    if (!writeFileAtomic(setPath(root, SET_DNS_ADDRESSES_FILE), listText(ipbasedDNSDomains),
                         kSetFileMode)) {
        context.reporter->failure(msg::kAddressesNotWrittenLog, msg::kAddressesNotWrittenPrint);
        ok = false;
    }
    if (!writeFileAtomic(setPath(root, SET_DNS_ZONE_NAMES_FILE), listText(iplessDNSDomains),
                         kSetFileMode)) {
        context.reporter->failure(msg::kDomainsNotWrittenLog, msg::kDomainsNotWrittenPrint);
        ok = false;
    }
    return ok;
}

// With no zone folder in the configuration, nothing is copied and false is returned. Writing "copy
// && ok" makes every copy run even after a failure. A reverse zone file is named by
// reverseZoneName, but a failure is reported by its address.
bool BackupDNSServer::backupZoneFiles(const std::string& namedConfFile) {
    std::string zoneDir = getZoneDir(namedConfFile);
    if (zoneDir.empty()) {
        context.reporter->failure(msg::kNoZoneDir, false);
        return false;
    }
    zoneDir = GetChrootedDirPath(chroot) + zoneDir;
    bool ok = true;
    for (const std::string& domain : iplessDNSDomains) {
        ok = copyZoneFile(zoneDir, domain, domain) && ok;
    }
    for (const std::string& address : ipbasedDNSDomains) {
        ok = copyZoneFile(zoneDir, reverseZoneName(address), address) && ok;
    }
    return ok;
}

// The set's copy of a zone file has the same file name as its source, zoneFileName(zone), and is
// written with mode 0644. A failure is reported twice: once by name, once with the source path and
// the error text.
bool BackupDNSServer::copyZoneFile(const std::string& zoneDir, const std::string& zone,
                                   const std::string& name) {
    const std::string file = zoneFileName(zone);
    const std::string source = zoneDir + "/" + file;
    int error = copyFileReplacing(
        source, setPath(context.setRoot(), SET_DNS_ZONES_FOLDER) + "/" + file, kSetFileMode);
    if (error != 0) {
        context.reporter->failure(msg::kZoneNotCopied + name, false);
        context.reporter->log(visibleName(source) + ": " + errorText(error), Severity::Failure);
        return false;
    }
    return true;
}
