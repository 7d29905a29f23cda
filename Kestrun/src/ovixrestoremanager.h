// The restore tool's driver: finds the Ovix Server, shows the banner and the
// terms, asks which roles to restore from which backup set, and runs the
// role restores in the order web, database, mail, DNS. Each role is handed
// what it needs (a RestoreContext) when it is made.
#ifndef KESTRUN_OVIXRESTOREMANAGER_H
#define KESTRUN_OVIXRESTOREMANAGER_H

#include <string>
#include <vector>

#include "dialogue.h"
#include "reporter.h"
#include "restorecontext.h"

// Results of startOvixRestore.
constexpr int RESTORE_DONE = 0;
constexpr int RESTORE_DECLINED = 1;      // terms declined, or input ended
constexpr int RESTORE_FAILED = 1;        // an item failed while being restored
constexpr int RESTORE_BAD_ANSWER = 255;  // an Ovix Server answer that is not XML

struct ServerRoles;

class OvixRestoreManager {
public:
    OvixRestoreManager();
    ~OvixRestoreManager();
    OvixRestoreManager(const OvixRestoreManager&) = delete;
    OvixRestoreManager& operator=(const OvixRestoreManager&) = delete;

    static OvixRestoreManager* getPtr();

    // Runs the whole dialogue and the restores, reading answers from
    // standard input. Returns RESTORE_DONE, RESTORE_DECLINED or
    // RESTORE_BAD_ANSWER: the program's exit status.
    int startOvixRestore();

private:
    // The dialogue and the restores; the parse error of a bad answer is
    // left in parseError for startOvixRestore to print.
    int runDialogue();

    // One Ovix Server question. ROLE_OK whatever the server did (answer
    // tells), ROLE_BAD_ANSWER for an answer that is not XML, whose parse
    // error is then kept in parseError.
    int askOvixServer(const char* action, ServerAnswer& answer);

    // Asks the role questions; false at the end of input.
    bool askRoles(ServerRoles& roles);
    // Restores the roles still selected. A RESTORE_ result.
    int restoreRoles(const ServerRoles& roles);
    // The steps of one role: its subtree must be in the set, its questions
    // are asked, the Ovix Server's answer to its action (when it has one) is
    // read, and restore runs. A ROLE_ status.
    template <typename Role, int (Role::*restore)()>
    int runRole();
    // Checks the role's folders of the set against the set's manifest and
    // prints every file that is not as it says. False when the role must not
    // be restored from this set; a set without a manifest passes, with a
    // line saying it was not verified.
    bool verifyRoleFiles(const std::vector<std::string>& folders);

    std::string backupPath;
    std::string OvixServerIP;
    std::string parseError;
    Reporter reporter;
    Dialogue dialogue;

    static OvixRestoreManager* ptr;
};

#endif
