// The names of a server's users and groups, kept in a set (web/domains/owners)
// so that a restore on another server gives each entry of the web content,
// and each user or group its access entries name, the id that the same name
// has there. Numeric ids alone would name other users on the new server.
#ifndef OVIX_COMMON_OWNERNAMES_H
#define OVIX_COMMON_OWNERNAMES_H

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct OwnerNames {
    std::map<uid_t, std::string> users;
    std::map<gid_t, std::string> groups;
};

// The text of the file: a line "user <id> <name>" per user and "group <id>
// <name>" per group, each with a line feed.
std::string ownerNamesText(const OwnerNames& names);

// The names of lines as ownerNamesText writes them; other lines (a name
// with blanks or control characters, an id that is no number) are left out.
OwnerNames parseOwnerNames(const std::vector<std::string>& lines);

// Every user and group this system's databases list.
OwnerNames systemOwnerNames();

// Maps the ids of another server through names to this system's ids, as
// they are when asked (accounts made since included), each name looked up
// once.
class OwnerMap {
public:
    explicit OwnerMap(OwnerNames names) : names_(std::move(names)) {}

    // True when the other server's id has a name here; uid (gid) is then
    // this system's id. False for an id the names do not list, and for a
    // name this system does not know.
    bool user(uid_t& uid);
    bool group(gid_t& gid);
    // True when the other server's id is listed at all.
    bool knowsUser(uid_t uid) const { return names_.users.count(uid) != 0; }
    bool knowsGroup(gid_t gid) const { return names_.groups.count(gid) != 0; }

private:
    OwnerNames names_;
    std::map<uid_t, long long> users_;  // -1: no such name here
    std::map<gid_t, long long> groups_;
};

#endif
