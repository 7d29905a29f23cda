// What the DNS backup and the DNS restore must agree on: the zones of a
// server's domains and addresses (reverse zone names, declaration headers,
// zone file names), where the name server keeps its zone files and whether
// it runs inside a chroot folder. The rules work on text so that tables of
// cases test them; the lookups in files are thin readers around them.
#ifndef OVIX_COMMON_DNSNAMES_H
#define OVIX_COMMON_DNSNAMES_H

#include <string>
#include <vector>

// The name server's settings files that may name its chroot folder.
#define NAMED_SYSCONFIG_FILE "/etc/sysconfig/named"
#define BIND9_DEFAULT_FILE "/etc/default/bind9"
// The file beside the configuration file that holds the options statement
// when the configuration file itself does not.
#define NAMED_OPTIONS_FILE "named.conf.options"
// The panel's value of ChRootDir that means no chroot folder.
#define CHROOT_NOT_INSTALLED "Not Installed"

// Network length at which the reverse zone of an IPv6 address is cut.
constexpr int kIPv6ReverseZoneBits = 64;

// The reverse zone name of an IPv4 address a.b.c.d: "c.b.a". Empty when ip
// is not a dotted quad of decimal numbers up to 255.
std::string reverseIP(const std::string& ip);

// The reverse zone name of an address without its suffix: reverseIP for
// IPv4, the network part's nibbles at 64 bits for IPv6 (an address holding
// ":"). Empty when the address is neither.
std::string reverseZoneName(const std::string& address);

// The full name of the reverse zone of an address: its reverse zone name
// followed by ".in-addr.arpa" or ".ip6.arpa". Empty when the address is
// neither IPv4 nor IPv6.
std::string reverseZoneFullName(const std::string& address);

// True when a domain, a reverse zone name or a zone file name can become the
// name of a file of the zone folder or the set: not empty, not "." or "..",
// no "/" and no control character.
bool isSafeZoneName(const std::string& name);

// The zone file of a zone name (a domain, or a reverse zone name without
// its suffix): "db." + name.
std::string zoneFileName(const std::string& name);

// The declaration header of a zone as the configuration holds it:
// zone "<full name>" IN {
std::string zoneHeader(const std::string& fullName);

// The chroot folder an OPTIONS value of named's settings names: the text from
// the first "/" after the first "-t" to the next blank or the end. found is
// false when the value holds no "-t" (the next settings file decides); a
// "-t" without "/" after it names no chroot folder (found, empty).
std::string chrootInOptions(const std::string& options, bool& found);

// Where the chroot folder is looked up; the real files by default.
struct ChrootSources {
    std::string panelConfFile;  // ChRootDir
    std::string sysconfigFile;  // ROOTDIR, else the -t of OPTIONS
    std::string defaultFile;    // the -t of OPTIONS
    ChrootSources();
};

// The name server's chroot folder, empty when none: ChRootDir of the panel
// configuration unless empty or "Not Installed" (any case); else ROOTDIR of
// the sysconfig file (even empty); else the folder after "-t" in OPTIONS of
// the sysconfig file, then of the default file.
std::string GetChrootedDirPath(const ChrootSources& sources = ChrootSources());

// The zone folder named in the lines of a configuration file: after the
// first line beginning with "options" (column 0, any case), the first line
// holding "directory" and no "#" is a directory line; the folder is the text
// between the first two double quotes of the first directory line that has
// them. Lines whose first non-blank characters are "//" or "#" are comments.
// found is false when no directory line follows an options line.
std::string zoneDirInLines(const std::vector<std::string>& lines, bool& found);

// The zone folder of a configuration file (chroot prefix included in its
// path, not added to the result): zoneDirInLines of the file, else of
// "named.conf.options" in its folder. Empty when none names one.
std::string getZoneDir(const std::string& namedConfFile);

#endif
