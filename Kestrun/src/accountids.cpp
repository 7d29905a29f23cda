#include "accountids.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <vector>

#include "reporter.h"

namespace {

// Calls look(buffer) with a buffer that grows while it answers ERANGE.
template <typename Look>
int lookUp(Look look) {
    std::vector<char> buffer(4096);
    for (;;) {
        int error = look(buffer);
        if (error != ERANGE || buffer.size() >= (1u << 24)) {
            return error;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace

bool AccountIds::user(const std::string& name, uid_t& uid, gid_t& gid) {
    struct passwd* found = nullptr;
    lookUp([&](std::vector<char>& buffer) {
        struct passwd entry;
        int error = ::getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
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
    lookUp([&](std::vector<char>& buffer) {
        struct group entry;
        int error = ::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found);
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
    if (reported.insert(std::string(what) + name).second) {
        reporter.print(what + name);
    }
}
