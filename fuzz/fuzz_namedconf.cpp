// The named.conf filter: the zone folder and the chroot folder read from a
// name server's files, the zones a live configuration lacks and the
// declarations carried over from the backed-up one, and the zone names the
// set's lists make.
//
// Input: first line "<name>\t<name>\t..." (domains or addresses of the set),
// then the configuration file (read as live and as backed-up file, and
// line by line as an OPTIONS value).
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "dnsnames.h"
#include "fuzzinput.h"
#include "restoredns.h"
#include "sysutil.h"

namespace {

std::string headerOf(const std::string& name) {
    std::string reverse = reverseZoneFullName(name);
    return zoneHeader(reverse.empty() ? name : reverse);
}

void checkNames(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        std::string ipv4 = reverseIP(name);
        if (!ipv4.empty()) {
            FUZZ_CHECK(isSafeZoneName(ipv4));
        }
        std::string zone = reverseZoneName(name);
        if (!zone.empty()) {
            FUZZ_CHECK(isSafeZoneName(zone));
            FUZZ_CHECK(isSafeZoneName(zoneFileName(zone)));
            FUZZ_CHECK(!reverseZoneFullName(name).empty());
        }
        if (isSafeZoneName(name)) {
            FUZZ_CHECK(zoneFileName(name).find('/') == std::string::npos);
        }
    }
}

void checkConfiguration(const std::vector<std::string>& names,
                        const std::vector<std::string>& lines) {
    bool found = false;
    std::string folder = zoneDirInLines(lines, found);
    if (!found) {
        FUZZ_CHECK(folder.empty());
    }
    for (const std::string& line : lines) {
        bool hasT = false;
        std::string chroot = chrootInOptions(line, hasT);
        FUZZ_CHECK(chroot.empty() || chroot[0] == '/');
        if (!hasT) {
            FUZZ_CHECK(chroot.empty());
        }
    }

    // Names declared in the configuration are not restored again; the
    // declarations found for the others are lines of the configuration.
    std::vector<std::string> missing = undeclaredZones(names, lines, headerOf);
    FUZZ_CHECK(missing.size() <= names.size());
    std::set<std::string> headers;
    for (const std::string& name : missing) {
        headers.insert(headerOf(name));
    }
    std::vector<std::string> declarations = zoneDeclarations(lines, headers);
    FUZZ_CHECK(declarations.size() <= lines.size());
    std::set<std::string> all(lines.begin(), lines.end());
    for (const std::string& line : declarations) {
        FUZZ_CHECK(!line.empty() && all.count(line) == 1);
    }
    std::vector<std::string> declared = lines;
    declared.insert(declared.end(), declarations.begin(), declarations.end());
    for (const std::string& name : undeclaredZones(missing, declared, headerOf)) {
        // Only a zone the backed-up configuration does not declare either
        // stays missing.
        FUZZ_CHECK(all.count(headerOf(name)) == 0);
    }
}

// The file readers around the rules: the zone folder of a configuration
// file, and the chroot folder from a panel configuration and named's
// settings files (all three the same memory file here).
void checkFiles(const std::string& body) {
    const fuzz::MemoryFile file(body);
    if (!file.valid()) {
        return;
    }
    const std::string path = file.path();
    getZoneDir(path);
    ChrootSources sources;
    sources.panelConfFile = path;
    sources.sysconfigFile = path;
    sources.defaultFile = path;
    GetChrootedDirPath(sources);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Split input(fuzz::text(data, size));
    std::vector<std::string> names;
    for (const std::string& name : input.args) {
        if (!name.empty()) {
            names.push_back(name);
        }
    }
    const std::vector<std::string> lines = fuzz::lines(input.body);
    checkNames(names);
    checkNames(lines);
    checkConfiguration(names, lines);
    checkFiles(input.body);
    return 0;
}
