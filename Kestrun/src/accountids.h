// System users and groups as the mail restore uses them: looked up by name,
// and a missing one reported once (its ownership step is then skipped, so
// no id is ever used unchecked).
#ifndef KESTRUN_ACCOUNTIDS_H
#define KESTRUN_ACCOUNTIDS_H

#include <sys/types.h>

#include <set>
#include <string>

class Reporter;

// Printed once per missing account, followed by its name.
#define MSG_MISSING_USER "System user missing, ownership not set for: "
#define MSG_MISSING_GROUP "System group missing, ownership not set for: "

class AccountIds {
public:
    explicit AccountIds(Reporter& out) : reporter(out) {}

    // The user's id and primary group id; false (reported once) when the
    // user does not exist.
    bool user(const std::string& name, uid_t& uid, gid_t& gid);
    // The group's id; false (reported once) when it does not exist.
    bool group(const std::string& name, gid_t& gid);

private:
    void reportMissing(const char* what, const std::string& name);

    Reporter& reporter;
    std::set<std::string> reported;
};

#endif
