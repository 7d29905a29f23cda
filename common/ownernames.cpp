/*
 * Records owner names and maps recorded ids back to local ones. ownerNamesText writes "user|group
 * id name" lines, parseOwnerNames reads them back and drops malformed lines, and systemOwnerNames
 * builds the same maps from the local account databases. OwnerMap::user and group map a recorded
 * id, through the name recorded for it, to the id that name has here. They cache each lookup per
 * id, failed ones included.
 */
#include "ownernames.h"

#include <grp.h>
#include <pwd.h>

#include <cstdlib>
#include <utility>

#include "sysutil.h"

namespace {

// A name as the account databases take it: no blanks, no control
// characters, not empty, not over-long.
bool isPlainName(const std::string& name) {
    // Rejecting space, control characters and DEL keeps a name from breaking the space-separated
    // line format; bytes from 0x80 up pass.
    if (name.empty() || name.size() > 256) {
        return false;
    }
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f) {
            return false;
        }
    }
    return true;
}

bool parseId(const std::string& text, unsigned long& id) {
    // Digits only, at most ten, so no sign or blanks reach strtoul. Any value above 0xfffffffe is
    // rejected, including "4294967295" and a ULONG_MAX overflow result.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    id = std::strtoul(text.c_str(), nullptr, 10);
    return id <= 0xfffffffeUL;  // (uid_t)-1 means "unchanged" to chown
}

template <typename Lookup>
bool mapId(std::map<unsigned, std::string>::const_iterator found, bool listed,
           std::map<unsigned, long long>& cache, unsigned& id, Lookup lookup) {
    // An id that is not listed fails without a lookup and leaves id unchanged.
    if (!listed) {
        return false;
    }
    auto cached = cache.find(id);
    if (cached == cache.end()) {
        // found is dereferenced only here, after listed, so a true listed must mean found is a
        // real entry. A failed lookup caches -1, so a missing name is not looked up again.
        cached = cache.emplace(id, lookup(found->second)).first;
    }
    if (cached->second < 0) {
        return false;
    }
    // id is overwritten only on success.
    id = static_cast<unsigned>(cached->second);
    return true;
}

}  // namespace

std::string ownerNamesText(const OwnerNames& names) {
    std::string text;
    // Maps iterate in ascending id order, users before groups.
    for (const auto& [id, name] : names.users) {
        text += "user " + std::to_string(id) + " " + name + "\n";
    }
    for (const auto& [id, name] : names.groups) {
        text += "group " + std::to_string(id) + " " + name + "\n";
    }
    return text;
}

OwnerNames parseOwnerNames(const std::vector<std::string>& lines) {
    OwnerNames names;
    for (const std::string& line : lines) {
        // Splits on the first two spaces, with the name as the rest. "user 1000 alice" gives kind
        // user, id 1000, name alice. A name holding a space fails isPlainName, and a later line
        // for the same id wins.
        const std::size_t first = line.find(' ');
        const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string kind = line.substr(0, first);
        const std::string name = line.substr(second + 1);
        unsigned long id = 0;
        if (!parseId(line.substr(first + 1, second - first - 1), id) || !isPlainName(name)) {
            continue;
        }
        if (kind == "user") {
            names.users[static_cast<uid_t>(id)] = name;
        } else if (kind == "group") {
            names.groups[static_cast<gid_t>(id)] = name;
        }
    }
    return names;
}

OwnerNames systemOwnerNames() {
    OwnerNames names;
    ::setpwent();
    // emplace keeps the first name met for an id that several entries share.
    while (const struct passwd* entry = ::getpwent()) {
        if (isPlainName(entry->pw_name)) {
            names.users.emplace(entry->pw_uid, entry->pw_name);
        }
    }
    ::endpwent();
    ::setgrent();
    while (const struct group* entry = ::getgrent()) {
        if (isPlainName(entry->gr_name)) {
            names.groups.emplace(entry->gr_gid, entry->gr_name);
        }
    }
    ::endgrent();
    return names;
}

bool OwnerMap::user(uid_t& uid) {
    static_assert(sizeof(uid_t) == sizeof(unsigned), "ids are unsigned ints");
    return mapId(names_.users.find(uid), knowsUser(uid), users_, uid, [](const std::string& name) {
        std::vector<char> buffer;
        struct passwd entry;
        struct passwd* found = nullptr;
        lookUpGrowing(buffer, [&](std::vector<char>& b) {
            return ::getpwnam_r(name.c_str(), &entry, b.data(), b.size(), &found);
        });
        // A null found, for an unknown name or a failed lookup, yields -1, which mapId caches as a
        // failure.
        return found != nullptr ? static_cast<long long>(found->pw_uid) : -1LL;
    });
}

bool OwnerMap::group(gid_t& gid) {
    return mapId(names_.groups.find(gid), knowsGroup(gid), groups_, gid,
                 [](const std::string& name) {
                     std::vector<char> buffer;
                     struct group entry;
                     struct group* found = nullptr;
                     lookUpGrowing(buffer, [&](std::vector<char>& b) {
                         return ::getgrnam_r(name.c_str(), &entry, b.data(), b.size(), &found);
                     });
                     return found != nullptr ? static_cast<long long>(found->gr_gid) : -1LL;
                 });
}
