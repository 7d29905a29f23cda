/*
 * Brings back the DNS zones of a backup set that the live name server configuration does not
 * declare. restoreZones handles the set's domain list, then its address list. For each list it
 * drops names that cannot name a zone file and keeps only those whose header line the live
 * configuration lacks. It then appends their declarations, copied from the backed-up
 * configuration, and copies their zone files. The members changed, confExisted and
 * confBeforeRestore are set by restoreDeclarations before its first write; restoreZones uses them
 * to put the file back when the checker accepted it before the restore but rejects it after.
 */
#include "restoredns.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "apacheconf.h"
#include "command.h"
#include "fileops.h"
#include "filetext.h"
#include "pendingfile.h"
#include "reporter.h"
#include "servicescript.h"
#include "setfiles.h"
#include "sysutil.h"

namespace msg {
const char* const kBadSettings = "Invalid values from Ovix Server for DSN conf file";
const char* const kRestoring = "Restoring DNS";
const char* const kNoList = "Cannot open IPLessDomains backup file";
const char* const kNoDomains = "Cananot get IPLess dns domains to restore";
const char* const kDomainsDone = "dns domains are already restored";
const char* const kNoAddresses = "Cannot get IPs to restore reverse lookup records";
const char* const kReverseDone = "Reverse lookup records are already restored";
const char* const kNoBackupConf = "Cannot open backed up dns conf file";
const char* const kNoLiveConf = "Cannot open dns conf file";
const char* const kNoZoneDir = "Cannot find ZoneFile path, DNS zone files are not restored";
const char* const kCheckFailed =
    "The restored DNS configuration did not pass named-checkconf; the previous configuration "
    "was put back";
const char* const kRefused = "DNS zone refused, not restored: ";
const char* const kZoneNotCopied = "Cannot restore zone file ";
const char* const kNoCopy = "Cannot keep a copy of the DNS configuration, zones not declared: ";
const char* const kNotWritten = "Cannot write the DNS configuration ";
const char* const kNotPutBack = "Cannot put the DNS configuration back: ";
}  // namespace msg

namespace {

const char* const kDefaultCheckers[] = {"/usr/bin/named-checkconf", "/usr/sbin/named-checkconf"};
const char* const kDefaultDNSService = "/etc/init.d/named";
constexpr int kCheckDeadlineMs = kServiceScriptDeadlineMs;
// Mode of a configuration file the restore has to create.
constexpr mode_t kNewConfMode = 0644;

// A name counts as declared only when this header appears in the live configuration as one whole
// line, character for character.
std::string forwardHeader(const std::string& domain) {
    return zoneHeader(domain);
}

std::string reverseHeader(const std::string& address) {
    return zoneHeader(reverseZoneFullName(address));
}

// Returns the domain itself as its zone when isSafeZoneName accepts it, otherwise an empty string.
std::string forwardZone(const std::string& domain) {
    return isSafeZoneName(domain) ? domain : std::string();
}

}  // namespace

// Whole lines are compared, so indentation must match too; duplicate live lines collapse in the
// set. Example: names {a.com, b.com} with a.com's header in liveLines gives {b.com}.
std::vector<std::string> undeclaredZones(
    const std::vector<std::string>& names, const std::vector<std::string>& liveLines,
    const std::function<std::string(const std::string&)>& headerOf) {
    const std::set<std::string> declared(liveLines.begin(), liveLines.end());
    std::vector<std::string> missing;
    for (const std::string& name : names) {
        if (declared.count(headerOf(name)) == 0) {
            missing.push_back(name);
        }
    }
    return missing;
}

std::vector<std::string> zoneDeclarations(const std::vector<std::string>& backupLines,
                                          const std::set<std::string>& headers) {
    std::vector<std::string> declarations;
    for (std::size_t i = 0; i < backupLines.size(); ++i) {
        if (backupLines[i].empty() || headers.count(backupLines[i]) == 0) {
            continue;
        }
        declarations.push_back(backupLines[i]);
        // The inner loop advances the same i as the outer one, so after "};" scanning resumes past
        // the declaration; without a closing "};" the rest of the file is taken. Example: [H, "
        // type master;", "", "};"] with H in headers gives [H, "  type master;", "};"].
        while (++i < backupLines.size()) {
            if (backupLines[i].empty()) {
                continue;
            }
            declarations.push_back(backupLines[i]);
            if (backupLines[i] == "};") {
                break;
            }
        }
    }
    return declarations;
}

// The default checkers are tried in this order; the first executable one is used.
RestoreDNS::RestoreDNS(RestoreContext restoreContext)
    : context(std::move(restoreContext)),
      checkers(std::begin(kDefaultCheckers), std::end(kDefaultCheckers)) {}

// Only the configuration file name is kept from the answer; the other settings are ignored here.
int RestoreDNS::readAnswer(const ServerAnswer& answer) {
    confName = readServerSettings(answer.entries).dnsConfFile;
    if (confName.empty()) {
        context.reporter.print(msg::kBadSettings);
        return ROLE_SKIPPED;
    }
    return ROLE_OK;
}

int RestoreDNS::restoreDNSServer() {
    context.reporter.print(msg::kRestoring);
    bool failed = false;
    const int result = restoreZones(failed);
    // The restart runs in every case, including when restoreZones failed or found no domain.
    runServiceCommand(serviceSetting(context.panelConfFile, "DNSServiceName", kDefaultDNSService),
                      "restart");
    // An item failure outweighs the no-domain result. With no domains, failed stays false as set
    // at the start of restoreZones, so that case gives ROLE_SKIPPED.
    if (failed) {
        return ROLE_FAILED;
    }
    return result == DNS_RESTORE_NO_DOMAINS ? ROLE_SKIPPED : ROLE_OK;
}

int RestoreDNS::restoreZones(bool& failed) {
    failed = false;
    // getDNSDomains appends, so the lists are emptied first.
    iplessDomains.clear();
    ipbasedDomains.clear();
    chrootFolder = GetChrootedDirPath(chroot);
    dnsConfFile = chrootFolder + confName;
    if (!getDNSDomains(SET_DNS_ZONE_NAMES_FILE, iplessDomains) || iplessDomains.empty()) {
        context.reporter.print(msg::kNoDomains);
        return DNS_RESTORE_NO_DOMAINS;
    }
    const std::string folder = getZoneDir(dnsConfFile);
    // A zone folder named by the configuration is prefixed with the chroot folder, like the
    // configuration file; an empty result makes restoreZoneFiles count every zone as failed.
    zoneDir = folder.empty() ? folder : chrootFolder + folder;
    std::string output;
    // Checked before any change, so a configuration that already failed is not put back after the
    // restore.
    const int checkedBefore = checkConfiguration(output);

    // Unsafe names are refused before filtering, so they are reported even when already declared.
    // Later steps OR into failed so that an earlier failure is kept.
    failed = !refuseUnsafe(iplessDomains, forwardZone);
    filterDeclared(iplessDomains, forwardHeader);
    if (!iplessDomains.empty()) {
        failed = !restoreDeclarations(iplessDomains, forwardHeader) || failed;
        failed = restoreZoneFiles(iplessDomains, forwardZone) > 0 || failed;
    } else {
        context.reporter.print(msg::kDomainsDone);
    }

    int result = DNS_RESTORE_DONE;
    if (!getDNSDomains(SET_DNS_ADDRESSES_FILE, ipbasedDomains) || ipbasedDomains.empty()) {
        context.reporter.print(msg::kNoAddresses);
        result = DNS_RESTORE_NO_ADDRESSES;
    } else {
        failed = !refuseUnsafe(ipbasedDomains, reverseZoneName) || failed;
        filterDeclared(ipbasedDomains, reverseHeader);
        if (!ipbasedDomains.empty()) {
            failed = !restoreDeclarations(ipbasedDomains, reverseHeader) || failed;
            failed = restoreZoneFiles(ipbasedDomains, reverseZoneName) > 0 || failed;
        } else {
            context.reporter.print(msg::kReverseDone);
        }
    }

    // A result of -1 (no checker installed) is not above zero, so without a checker nothing is put
    // back. A file that did not exist before the restore is removed instead of rewritten.
    if (changed && checkConfiguration(output) > 0) {
        if (checkedBefore == 0) {
            const int error = confExisted ? replaceWholeFile(dnsConfFile, confBeforeRestore)
                                          : (::unlink(dnsConfFile.c_str()) == 0 ? 0 : errno);
            context.reporter.print(error == 0 ? msg::kCheckFailed : msg::kNotPutBack + dnsConfFile);
            failed = true;
        }
        // The checker's output is shown whenever it rejects the file, even when the file was not
        // put back; the second argument is true when that output is empty or lacks a final
        // newline.
        context.reporter.print(output, output.empty() || output.back() != '\n');
    }
    return result;
}

// Appends to names without clearing them and drops empty lines; a readable but empty list returns
// true with nothing added.
bool RestoreDNS::getDNSDomains(const char* list, std::vector<std::string>& names) {
    std::vector<std::string> lines;
    if (!readSetLines(context.setFolder, list, lines)) {
        context.reporter.print(msg::kNoList);
        return false;
    }
    for (const std::string& line : lines) {
        if (!line.empty()) {
            names.push_back(line);
        }
    }
    return true;
}

bool RestoreDNS::refuseUnsafe(std::vector<std::string>& names,
                              const std::function<std::string(const std::string&)>& zoneOf) {
    std::vector<std::string> kept;
    bool ok = true;
    // Every name is checked, so each refused one gets its own message.
    for (std::string& name : names) {
        if (isSafeZoneName(zoneOf(name))) {
            kept.push_back(std::move(name));
        } else {
            context.reporter.print(msg::kRefused + visibleName(name));
            ok = false;
        }
    }
    names = std::move(kept);
    return ok;
}

void RestoreDNS::filterDeclared(std::vector<std::string>& names,
                                const std::function<std::string(const std::string&)>& headerOf) {
    std::vector<std::string> live;
    // A configuration that cannot be read filters nothing.
    if (readTextLines(dnsConfFile, live)) {
        names = undeclaredZones(names, live, headerOf);
    }
}

bool RestoreDNS::restoreDeclarations(
    const std::vector<std::string>& names,
    const std::function<std::string(const std::string&)>& headerOf) {
    std::vector<std::string> backup;
    std::string backupConf;
    if (const int error = readConfCopy(context.setFolder, kDnsConfCopy, backupConf, backup);
        error != 0) {
        context.reporter.print(msg::kNoBackupConf);
        context.reporter.print(visibleName(backupConf) + ": " + errorText(error));
        return false;
    }
    std::string live;
    const int readError = readWholeFile(dnsConfFile, live);
    // A missing live configuration (ENOENT) is allowed; it is created below with kNewConfMode.
    if (readError != 0 && readError != ENOENT) {
        context.reporter.print(msg::kNoLiveConf);
        return false;
    }
    std::set<std::string> headers;
    for (const std::string& name : names) {
        headers.insert(headerOf(name));
    }
    const std::vector<std::string> added = zoneDeclarations(backup, headers);
    // No matching declaration in the backup leaves the file unwritten and counts as success.
    if (added.empty()) {
        return true;
    }
    // Only the first write of this object records the state to restore. An existing copy is not
    // overwritten, so a copy from an earlier run keeps the oldest file.
    if (!changed) {
        // The administrator's file as it was before any restore stays beside it.
        const std::string copy = dnsConfFile + DNS_CONF_COPY_SUFFIX;
        confExisted = readError == 0;
        if (confExisted && !pathExists(copy) && copyFile(dnsConfFile, copy) != 0) {
            context.reporter.print(msg::kNoCopy + dnsConfFile);
            return false;
        }
        confBeforeRestore = live;
    }
    std::string content = live;
    // Ensures the appended declarations start on a line of their own.
    if (!content.empty() && content.back() != '\n') {
        content += '\n';
    }
    for (const std::string& line : added) {
        content += line + "\n";
    }
    // An existing file is replaced whole; a new one is written atomically with mode 0644.
    const bool written = readError == 0 ? replaceWholeFile(dnsConfFile, content) == 0
                                        : writeFileAtomic(dnsConfFile, content, kNewConfMode);
    if (!written) {
        context.reporter.print(msg::kNotWritten + dnsConfFile);
        return false;
    }
    changed = true;
    return true;
}

int RestoreDNS::restoreZoneFiles(const std::vector<std::string>& names,
                                 const std::function<std::string(const std::string&)>& zoneOf) {
    // Without a zone folder every name counts as a failure, but the message is printed only once
    // per object.
    if (zoneDir.empty()) {
        if (!zoneDirMissingTold) {
            context.reporter.print(msg::kNoZoneDir);
            zoneDirMissingTold = true;
        }
        return static_cast<int>(names.size());
    }
    int failures = 0;
    for (const std::string& name : names) {
        const std::string file = zoneFileName(zoneOf(name));
        UniqueFd zone;
        // Zone files are read from the set's zones folder under the file name zoneFileName gives
        // for the zone, and written under the same name into zoneDir.
        int error = openSetFile(context.setFolder, SET_DNS_ZONES_FOLDER "/" + file, zone);
        if (error == 0) {
            error = copyOpenFile(zone.get(), zoneDir + "/" + file);
        }
        if (error != 0) {
            context.reporter.print(msg::kZoneNotCopied + visibleName(file) + ": " +
                                   errorText(error));
            ++failures;
        }
    }
    return failures;
}

int RestoreDNS::checkConfiguration(std::string& output) {
    output.clear();
    // Only the first executable checker runs; its exit status is returned, with stderr merged into
    // output and a deadline applied. With a chroot folder, -t makes named-checkconf read confName
    // inside that folder.
    for (const std::string& checker : checkers) {
        if (::access(checker.c_str(), X_OK) == 0) {
            Command command(checker);
            if (!chrootFolder.empty()) {
                command.args({"-t", chrootFolder});
            }
            return command.arg(confName)
                .captureOutput(&output)
                .mergeStderr()
                .deadline(kCheckDeadlineMs)
                .run();
        }
    }
    return -1;
}
