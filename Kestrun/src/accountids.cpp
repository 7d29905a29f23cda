/*
 * Looks up system users and groups by name with the reentrant passwd and group calls, and fills
 * the caller's ids on success. A missing name is printed through the reporter only once per
 * object; the reported set remembers each one.
 */
#include "accountids.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

#include "reporter.h"
#include "sysutil.h"

bool AccountIds::user(const std::string& name, uid_t& uid, gid_t& gid) {
    struct passwd* found = nullptr;
    std::vector<char> buffer;
    // found is set by getpwnam_r and is null both when the user does not exist and when the lookup
    // fails, so either case is reported as missing.
    lookUpGrowing(buffer, [&](std::vector<char>& space) {
        struct passwd entry;
        int error = ::getpwnam_r(name.c_str(), &entry, space.data(), space.size(), &found);
        if (error == 0 && found != nullptr) {
            uid = entry.pw_uid;
            gid = entry.pw_gid;
        }
        return error;
    });
    if (found == nullptr) {
        reportMissing(MSG_MISSING_USER, name);
        return false;
    }
    return true;
}

bool AccountIds::group(const std::string& name, gid_t& gid) {
    struct group* found = nullptr;
    std::vector<char> buffer;
    lookUpGrowing(buffer, [&](std::vector<char>& space) {
        struct group entry;
        int error = ::getgrnam_r(name.c_str(), &entry, space.data(), space.size(), &found);
        if (error == 0 && found != nullptr) {
            gid = entry.gr_gid;
        }
        return error;
    });
    if (found == nullptr) {
        reportMissing(MSG_MISSING_GROUP, name);
        return false;
    }
    return true;
}

void AccountIds::reportMissing(const char* what, const std::string& name) {
    // The key joins the message and the name, so a user and a group with the same name are each
    // reported once.
    if (reported.insert(std::string(what) + name).second) {
        reporter.print(what + name);
    }
}
