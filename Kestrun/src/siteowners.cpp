/*
 * Makes sure that every site in the live Apache configuration has a system owner and handed-over
 * folders. sitesIn turns the virtual host sections into owner, domain and site folder. For each
 * site, the account database is walked to find the owner regardless of case and to collect the ids
 * in use. A missing owner is created by appending a shadow record and then a password record under
 * the password-file lock, with a random hashed password. setPermissionONNewDomains then runs the
 * owner recipe of one shared SiteFolders on each site folder.
 */
#include "siteowners.h"

#include <crypt.h>
#include <grp.h>
#include <pwd.h>
#include <shadow.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <memory>

#include "apacheconf.h"
#include "extractToken.h"
#include "filetext.h"
#include "ovixconfig.h"
#include "reporter.h"
#include "sitefolders.h"

namespace msg {
const char* const kNoConf = "Unable to open conf File";
const char* const kNoLock = "cannot lock file";
const char* const kNoGroup = "Group " WEB_USERS_GROUP " not found, site owner not created: ";
const char* const kNotCreated = "Cannot create site owner: ";
}  // namespace msg

namespace {

// A random number below bound from the system's random source, without the
// bias of a plain modulo; false when the source fails.
bool randomBelow(unsigned bound, unsigned& value) {
    // limit is the largest multiple of bound not above 256, and bytes at or above it are drawn
    // again so that every residue is equally likely. For bound 26, limit is 234, so a byte of 240
    // is thrown away.
    const unsigned limit = 256 - 256 % bound;
    for (;;) {
        unsigned char byte;
        if (getrandom(&byte, 1, 0) != 1) {
            return false;
        }
        if (byte < limit) {
            value = byte % bound;
            return true;
        }
    }
}

bool hasControlCharacter(const std::string& text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The domain becomes one path component under the webspace folder, so it must be non-empty, not a
// dot name, and free of slashes and control characters.
bool isSafeDomain(const std::string& domain) {
    return !domain.empty() && domain != "." && domain != ".." &&
           domain.find('/') == std::string::npos && !hasControlCharacter(domain);
}

// A quoted argument yields the text between the first two quotes ("/a b/c" x gives /a b/c), and an
// unclosed quote yields nothing. An unquoted argument ends at its first space or tab.
std::string withoutQuotes(const std::string& text) {
    if (text.size() >= 2 && text.front() == '"') {
        std::size_t close = text.find('"', 1);
        return close == std::string::npos ? "" : text.substr(1, close - 1);
    }
    return text.substr(0, text.find_first_of(" \t"));
}

// Replaces path with its content and record appended as a line, keeping its
// mode and owner; false when the name is there already or on any failure.
bool appendRecord(const std::string& path, const std::string& name, const std::string& record) {
    std::string content;
    if (readWholeFile(path, content) != 0) {
        return false;
    }
    // A record is named by its first field, so the name followed by a colon at the start of the
    // file or of any line means the account is there.
    if (content.compare(0, name.size() + 1, name + ":") == 0 ||
        content.find("\n" + name + ":") != std::string::npos) {
        return false;
    }
    // A last line without its line end gets one, so the new record starts on its own line.
    if (!content.empty() && content.back() != '\n') {
        content += '\n';
    }
    return replaceWholeFile(path, content + record + "\n") == 0;
}

// The account named like owner ignoring case, if any; every account's id
// goes to ids.
std::string existingAccount(const std::string& owner, std::vector<uid_t>& ids) {
    std::string found;
    ids.clear();
    ::setpwent();
    // The whole database is walked even after a match, since nextUserId needs every id; only the
    // first case-insensitive match is kept.
    while (const struct passwd* entry = ::getpwent()) {
        ids.push_back(entry->pw_uid);
        if (found.empty() && equalsIgnoreCase(entry->pw_name, owner)) {
            found = entry->pw_name;
        }
    }
    ::endpwent();
    return found;
}

}  // namespace

std::vector<SiteEntry> sitesIn(const std::vector<std::string>& lines, const std::string& webspace) {
    const std::string top = withoutTrailingSlashes(webspace);
    std::vector<SiteEntry> sites;
    bool inSection = false;
    SiteEntry site;
    std::string documentRoot;
    // finish closes the current section. It runs at each <VirtualHost, at each </VirtualHost and
    // after the last line, so a section without a closing line ends at the next one; outside a
    // section it only resets.
    auto finish = [&] {
        const std::string folder = top + "/" + site.domain;
        if (inSection && isAccountName(site.owner) && isSafeDomain(site.domain) &&
            documentRoot.size() > folder.size() + 1 &&
            equalsIgnoreCase(documentRoot.substr(0, folder.size() + 1), folder + "/") &&
            documentRoot.compare(0, top.size() + 1, top + "/") == 0) {
            site.folder = documentRoot.substr(0, folder.size());
            sites.push_back(site);
        }
        inSection = false;
        site = SiteEntry();
        documentRoot.clear();
    };
    for (const std::string& line : lines) {
        if (isDirective(line, "<VirtualHost")) {
            finish();
            inSection = true;
        } else if (isDirective(line, "</VirtualHost")) {
            finish();
        } else if (inSection && isDirective(line, "ServerAdmin")) {
            const std::string address = directiveArgument(line);
            // The address is split at its first @. A ServerAdmin without one leaves owner and
            // domain as they were, and a later ServerAdmin in the same section replaces them.
            std::size_t at = address.find('@');
            if (at != std::string::npos) {
                site.owner = address.substr(0, at);
                site.domain = address.substr(at + 1);
            }
        } else if (inSection && isDirective(line, "DocumentRoot")) {
            documentRoot = withoutQuotes(directiveArgument(line));
        }
    }
    finish();
    return sites;
}

uid_t nextUserId(const std::vector<uid_t>& ids) {
    uid_t largest = 0;
    for (uid_t id : ids) {
        // Ids at or above kOwnerIdLimit are ignored for the largest but still count as taken: if
        // 59997 is the largest below the limit and 59998 is in use, the result is 59999.
        if (id < kOwnerIdLimit && id > largest) {
            largest = id;
        }
    }
    uid_t next = largest + 1;
    while (std::find(ids.begin(), ids.end(), next) != ids.end()) {
        ++next;
    }
    return next;
}

std::string GenerateRanString() {
    // L draws a lower-case letter (26 choices) and D a decimal digit (10); a drawn value of 3
    // gives 'd' or '3'.
    static const char kPattern[] = "LLLDDLLDDLLD";
    std::string text;
    for (const char* kind = kPattern; *kind != '\0'; ++kind) {
        unsigned value = 0;
        if (!randomBelow(*kind == 'L' ? 26 : 10, value)) {
            return "";
        }
        text += static_cast<char>((*kind == 'L' ? 'a' : '0') + value);
    }
    return text;
}

std::string Encrypt(const std::string& password) {
    static const char kSaltLetters[] =
        "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz./";
    unsigned char bytes[8];
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        return "";
    }
    std::string salt = "$1$";
    for (unsigned char byte : bytes) {
        // The low six bits of each random byte pick one of the 64 salt characters.
        salt += kSaltLetters[byte & 63];
    }
    auto data = std::make_unique<struct crypt_data>();
    // crypt_r writes into its own crypt_data rather than a shared static buffer; output that does
    // not start with '$' is treated as a failure, like a null result.
    const char* hash = crypt_r(password.c_str(), salt.c_str(), data.get());
    if (hash == nullptr || hash[0] != '$') {
        return "";
    }
    return hash;
}

std::string passwdRecord(const std::string& name, uid_t uid, gid_t gid, const std::string& home) {
    // Fields: name, x for a shadowed password, uid, gid, the name again as comment, home, and
    // /bin/false as shell.
    return name + ":x:" + std::to_string(uid) + ":" + std::to_string(gid) + ":" + name + ":" +
           home + ":/bin/false";
}

std::string shadowRecord(const std::string& name, const std::string& hash, long days) {
    // Fields: name, hash, days as the day of the last change, then the fixed 0, 99999 and 7, and
    // three empty fields.
    return name + ":" + hash + ":" + std::to_string(days) + ":0:99999:7:::";
}

bool addUser(const std::string& szUserName, const std::string& szHomeDir, uid_t uid, gid_t gid,
             Reporter& reporter, const std::string& passwdFile, const std::string& shadowFile) {
    // The lock is taken before either file is read, so the duplicate check and the replacement
    // happen under it; every path after this point releases it.
    if (::lckpwdf() != 0) {
        reporter.print(msg::kNoLock);
        return false;
    }
    const std::string hash = Encrypt(GenerateRanString());
    // Seconds since the epoch divided by 86400 give whole days, the unit the shadow record keeps.
    const long days = static_cast<long>(std::time(nullptr) / 86400);
    // The shadow record first: a password entry without one is an account
    // nobody can log in to, the other way round an account that is not there.
    bool written =
        !hash.empty() &&
        appendRecord(shadowFile, szUserName, shadowRecord(szUserName, hash, days)) &&
        appendRecord(passwdFile, szUserName, passwdRecord(szUserName, uid, gid, szHomeDir));
    ::ulckpwdf();
    return written;
}

namespace {

// The webspace folder and the sites of the live configuration; ROLE_OK, or
// ROLE_SKIPPED (told when the configuration cannot be read).
int liveSites(const RestoreContext& context, const std::string& httpdConfFile,
              std::string& webspace, std::vector<SiteEntry>& sites) {
    // A missing WebSpace setting is skipped without a message here; an unreadable configuration is
    // told.
    if (getParamFromOvixConfFile(context.panelConfFile, webspace, "WebSpace") != OVIXCONF_FOUND) {
        return ROLE_SKIPPED;
    }
    std::vector<std::string> lines;
    if (!readTextLines(httpdConfFile, lines)) {
        context.reporter.print(msg::kNoConf);
        return ROLE_SKIPPED;
    }
    sites = sitesIn(lines, webspace);
    return ROLE_OK;
}

// Creates the site's owner; false (told) when it could not be.
bool createOwner(const RestoreContext& context, const SiteEntry& site,
                 const std::vector<uid_t>& ids) {
    const struct group* webUsers = ::getgrnam(WEB_USERS_GROUP);
    if (webUsers == nullptr) {
        context.reporter.print(msg::kNoGroup + site.owner);
        return false;
    }
    // The new owner's home is the site folder, and the web users' group is its primary group.
    if (!addUser(site.owner, site.folder, nextUserId(ids), webUsers->gr_gid, context.reporter)) {
        context.reporter.print(msg::kNotCreated + site.owner);
        return false;
    }
    return true;
}

}  // namespace

int createSiteOwners(const RestoreContext& context, const std::string& httpdConfFile) {
    std::string webspace;
    std::vector<SiteEntry> sites;
    if (liveSites(context, httpdConfFile, webspace, sites) != ROLE_OK) {
        return ROLE_SKIPPED;
    }
    int status = ROLE_OK;
    for (const SiteEntry& site : sites) {
        // ids are read afresh for each site, after any owner was created for an earlier one.
        std::vector<uid_t> ids;
        // An existing account with the same name in any letter case counts as present, and nothing
        // is created.
        if (existingAccount(site.owner, ids).empty() && !createOwner(context, site, ids)) {
            status = ROLE_FAILED;
        }
    }
    return status;
}

int setPermissionONNewDomains(const RestoreContext& context, const std::string& httpdConfFile,
                              bool createOwners) {
    std::string webspace;
    std::vector<SiteEntry> sites;
    if (const int status = liveSites(context, httpdConfFile, webspace, sites); status != ROLE_OK) {
        return status;
    }
    int status = ROLE_OK;
    // One SiteFolders serves all sites, so the webspace is opened once and a missing web server
    // account is told once.
    SiteFolders folders(webspace, context.reporter);
    bool apacheUserRead = false;
    std::string apacheUser;
    for (const SiteEntry& site : sites) {
        std::vector<uid_t> ids;
        // account keeps the spelling found in the account database, which may differ in case from
        // site.owner, so getpwnam looks it up by that spelling.
        std::string account = existingAccount(site.owner, ids);
        if (!account.empty()) {
            context.reporter.print(account);
        } else if (!createOwners) {
            continue;  // its creation failed, and was told, before
        } else if (!createOwner(context, site, ids)) {
            status = ROLE_FAILED;
            continue;
        } else {
            account = site.owner;
        }
        // The account is looked up again by name for its uid and gid, a just-created one included.
        const struct passwd* entry = ::getpwnam(account.c_str());
        if (entry == nullptr) {
            context.reporter.print(msg::kNotCreated + site.owner);
            status = ROLE_FAILED;
            continue;
        }
        const Owner owner{entry->pw_uid, entry->pw_gid};
        // The web server account is read from the configuration only once, and only when a site
        // gets this far.
        if (!apacheUserRead) {
            apacheUser = apacheAccount(httpdConfFile, context.reporter);
            apacheUserRead = true;
        }
        if (!folders.applyOwnerRecipe(site.folder, owner, apacheUser)) {
            status = ROLE_FAILED;
        }
    }
    return status;
}
