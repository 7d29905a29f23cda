/*
 * Drives the interactive restore. runDialogue finds the server address through the install folder,
 * shows the banner and terms, asks the server for its roles, then asks for the backup folder and
 * which offered roles to restore, and restoreRoles runs each accepted one through runRole. runRole
 * is one template instantiated per role class: folder and manifest check, the role's own
 * questions, the server action when the role has one, then the role's restore member. An
 * unparsable server answer travels back as ROLE_BAD_ANSWER, with its message kept in parseError
 * until startOvixRestore writes it to standard error.
 */
#include "ovixrestoremanager.h"

#include <unistd.h>

#include <iostream>
#include <type_traits>

#include "backupset.h"
#include "command.h"
#include "extractToken.h"
#include "filetext.h"
#include "manifest.h"
#include "ovixconfig.h"
#include "ovixserver.h"
#include "restoredbserver.h"
#include "restoredns.h"
#include "restoremailserver.h"
#include "restorewebserver.h"
#include "serveranswers.h"
#include "sysutil.h"

namespace msg {
const char* const kNoServerIP = "Cannot find Ovix Server IP";
const char* const kWelcome = "  Welcome to Ovix Kestrun ver 1.00.0011";
const char* const kSupport = "  For any assistance please write to support@ovix.example";
const char* const kTermsTitle = "Terms and Conditions";
const char* const kTerms[] = {
    "a.. Ovix8 should be installed with latest build",
    "b.. The server should be added in Ovix8 cluster with proper roles and services",
    ("c.. Kestrun is not capable to restore passwords for database users. It sets username as its "
     "password for every database user"),
    "d.. Host should keep the system IP addresses same as were on old machine",
    "e.. and MySQL versions should be the same",
};
const char* const kAcceptTerms = "Do you accept (yes/no): ";
const char* const kNoConnection = "Cannot connect to Ovix Server";
const char* const kLocationTitle = "Backup Location";
const char* const kAskBackupPath = "Enter backup folder path from where rebuild will take place: ";
const char* const kInvalidPath = "Invalid Path";
const char* const kStarting = "Starting Restore...................";
}  // namespace msg

namespace {

// Width of the text between a framed line's two stars. Each banner line is 67 characters: "*", 65,
// "*", matching "/" plus 66 stars at the top.
constexpr std::size_t kBannerTextWidth = 65;

// Role flags: the Ovix Server's "yes" offers a role; "no" is an
// administrator's refusal.
const char* const kYes = "yes";
const char* const kNo = "no";

void clearScreen() {
    Command("clear").deadline(kQuickToolDeadlineMs).run();
}

// Pads to kBannerTextWidth, so a 40-character text gets 25 spaces. Longer text is not cut, and its
// closing star lands further right.
std::string framed(const std::string& text) {
    std::string line = "*" + text;
    if (text.size() < kBannerTextWidth) {
        line.append(kBannerTextWidth - text.size(), ' ');
    }
    return line + "*";
}

// A new screen: cleared, with the banner and an empty line.
void newScreen(Reporter& reporter) {
    clearScreen();
    reporter.print("/" + std::string(66, '*'));
    reporter.print(framed(msg::kWelcome));
    reporter.print(framed(msg::kSupport));
    reporter.print(framed(""));
    reporter.print(std::string(66, '*') + "/");
    reporter.print("");
}

}  // namespace

// Set by the constructor so getPtr can reach the manager. The destructor clears it only when it
// still names that object.
OvixRestoreManager* OvixRestoreManager::ptr = nullptr;

OvixRestoreManager::OvixRestoreManager()
    : reporter(std::cout), dialogue(STDIN_FILENO, std::cout, restoreDialogueStyle()) {
    ptr = this;
    // Command timeouts are reported through this reporter while the manager lives. The destructor
    // resets it so no command reports into a destroyed object.
    Command::setTimeoutReporter(&reporter);
}

OvixRestoreManager::~OvixRestoreManager() {
    Command::setTimeoutReporter(nullptr);
    if (ptr == this) {
        ptr = nullptr;
    }
}

OvixRestoreManager* OvixRestoreManager::getPtr() {
    return ptr;
}

int OvixRestoreManager::askOvixServer(const char* action, ServerAnswer& answer) {
    // Reset first so the caller never sees entries left from an earlier question.
    answer = ServerAnswer();
    OvixServerExchange exchange;
    // A failed connection is not an error here: answer stays unconnected and the caller decides
    // what to print.
    if (!exchange.connect(OvixServerIP)) {
        return ROLE_OK;
    }
    int result = exchange.ask(action, kGreetingSize, false);
    // Only a malformed answer aborts the run. Its parse error is kept for startOvixRestore.
    if (result == OVIX_MALFORMED) {
        parseError = exchange.parseError();
        return ROLE_BAD_ANSWER;
    }
    // OVIX_NO_ANSWER counts as not connected. Entries are copied only for OVIX_OK, so a connected
    // answer with no entries is possible.
    answer.connected = result != OVIX_NO_ANSWER;
    if (result == OVIX_OK) {
        answer.entries = exchange.entries();
    }
    return ROLE_OK;
}

template <typename Role, int (Role::*restore)()>
int OvixRestoreManager::runRole() {
    // A role whose folder is absent from the set is skipped with its message, before any manifest
    // check or question.
    if (!isDirectory(setPath(backupPath, Role::kSetFolder))) {
        reporter.print(Role::kMissingMessage);
        return ROLE_SKIPPED;
    }
    std::vector<std::string> folders = {Role::kSetFolder};
    // Only the web role's manifest check also covers the FTP folder, since its restore brings the
    // FTP accounts back.
    if constexpr (std::is_same_v<Role, RestoreWebServer>) {
        folders.push_back(SET_FTP_FOLDER);  // the FTP accounts come back with the sites
    }
    if (!verifyRoleFiles(folders)) {
        return ROLE_FAILED;
    }
    Role role(RestoreContext{reporter, backupPath, &dialogue});
    int status = role.ask();
    // Roles whose kAction is nullptr have the server step compiled out. Otherwise each step runs
    // only after the previous one returned ROLE_OK.
    if constexpr (Role::kAction != nullptr) {
        ServerAnswer answer;
        if (status == ROLE_OK) {
            status = askOvixServer(Role::kAction, answer);
        }
        if (status == ROLE_OK) {
            status = role.readAnswer(answer);
        }
    }
    // A non-OK status from ask, the server or readAnswer is returned unchanged, and restore is
    // never called.
    return status == ROLE_OK ? (role.*restore)() : status;
}

bool OvixRestoreManager::verifyRoleFiles(const std::vector<std::string>& folders) {
    std::vector<ManifestProblem> problems;
    std::string reason;
    // Only Verified and NoManifest let the role go on. Unreadable and Damaged print their details
    // and fall through to the refusal line naming the role's own folder.
    switch (checkManifest(backupPath, folders, problems, reason)) {
        case ManifestCheck::Verified:
            return true;
        case ManifestCheck::NoManifest:
            reporter.print(MSG_MANIFEST_NOT_VERIFIED + folders.front());
            return true;
        case ManifestCheck::Unreadable:
            reporter.print(MSG_MANIFEST_UNREADABLE + reason);
            break;
        case ManifestCheck::Damaged:
            for (const ManifestProblem& problem : problems) {
                reporter.print(problem.what + visibleName(problem.path));
            }
            break;
    }
    reporter.print(MSG_MANIFEST_ROLE_REFUSED + folders.front());
    return false;
}

bool OvixRestoreManager::askRoles(ServerRoles& roles) {
    struct RoleQuestion {
        const char* prompt;
        // Pointer to member, so one loop can read and overwrite each role's flag inside roles.
        std::string ServerRoles::*flag;
    };
    const RoleQuestion questions[] = {
        {RestoreWebServer::kQuestion, &ServerRoles::webServer},
        {RestoreMailServer::kQuestion, &ServerRoles::mailServer},
        {RestoreDNS::kQuestion, &ServerRoles::dnsServer},
        {RestoreDBServer::kQuestion, &ServerRoles::databaseServer},
    };
    AnswerCheck yesOrNo = [](const std::string& a) {
        return saysYes(a) || startsWithIgnoreCase(a, "no");
    };
    for (const RoleQuestion& question : questions) {
        std::string& flag = roles.*question.flag;
        // A role reported as anything but exactly "yes" is neither asked about nor restored.
        if (flag != kYes) {
            continue;  // offered only when the server says exactly "yes"
        }
        std::string answer;
        // A failed question stops at once and leaves later flags as the server gave them.
        // runDialogue then returns RESTORE_DECLINED.
        if (!dialogue.askUntil({{}, question.prompt}, yesOrNo, answer)) {
            return false;
        }
        // Only a refusal changes the flag, to "no", which makes restoreRoles skip that role.
        if (!saysYes(answer)) {
            flag = kNo;
        }
    }
    return true;
}

int OvixRestoreManager::restoreRoles(const ServerRoles& roles) {
    struct RoleEntry {
        std::string ServerRoles::*flag;
        int (OvixRestoreManager::*run)();
    };
    // This table sets the restore order (web, database, mail, DNS), which differs from the
    // question order (web, mail, DNS, database).
    const RoleEntry entries[] = {
        {&ServerRoles::webServer,
         &OvixRestoreManager::runRole<RestoreWebServer, &RestoreWebServer::restoreWebServer>},
        {&ServerRoles::databaseServer,
         &OvixRestoreManager::runRole<RestoreDBServer, &RestoreDBServer::restoreInstances>},
        {&ServerRoles::mailServer,
         &OvixRestoreManager::runRole<RestoreMailServer, &RestoreMailServer::restoreMailServer>},
        {&ServerRoles::dnsServer,
         &OvixRestoreManager::runRole<RestoreDNS, &RestoreDNS::restoreDNSServer>},
    };
    // Stays RESTORE_DONE when every selected role returns ROLE_OK or ROLE_SKIPPED. A ROLE_FAILED
    // makes it RESTORE_FAILED while later roles still run.
    int result = RESTORE_DONE;
    for (const RoleEntry& entry : entries) {
        if (roles.*entry.flag != kYes) {
            continue;
        }
        // A role that fails does not stop the roles after it.
        switch ((this->*entry.run)()) {
            // End of input or an unparsable server answer abandons the remaining roles.
            case ROLE_END_OF_INPUT:
                return RESTORE_DECLINED;
            case ROLE_BAD_ANSWER:
                return RESTORE_BAD_ANSWER;
            case ROLE_FAILED:
                result = RESTORE_FAILED;
                break;
            default:
                break;
        }
    }
    return result;
}

int OvixRestoreManager::startOvixRestore() {
    const int result = runDialogue();
    // parseError is printed only here, after the dialogue has unwound, and only for a bad answer.
    if (result == RESTORE_BAD_ANSWER) {
        std::cerr << parseError << std::flush;
    }
    return result;
}

int OvixRestoreManager::runDialogue() {
    std::string insFolder;
    getInsFolder(insFolder);
    // A missing install folder and a missing address end the same way: one message and
    // RESTORE_DONE.
    OvixServerIP = insFolder.empty() ? "" : getOvixServerIP(insFolder);
    if (OvixServerIP.empty()) {
        reporter.print(msg::kNoServerIP);
        return RESTORE_DONE;
    }
    if (chdir("/") != 0) {
        return RESTORE_DONE;
    }

    newScreen(reporter);
    reporter.print(msg::kTermsTitle);
    reporter.print(std::string(20, '*'));
    reporter.print("");
    for (const char* term : msg::kTerms) {
        reporter.print(term);
    }
    reporter.print("");
    std::string answer;
    AnswerCheck yesOrNo = [](const std::string& a) {
        return saysYes(a) || equalsIgnoreCase(a, "no");
    };
    // The terms question accepts "yes..." or exactly "no" in any case. Refusing or ending input
    // both give RESTORE_DECLINED.
    if (!dialogue.askUntil({{}, msg::kAcceptTerms}, yesOrNo, answer) || !saysYes(answer)) {
        return RESTORE_DECLINED;
    }

    ServerAnswer rolesAnswer;
    // Only the bad-answer case comes from the return value. An unreachable server shows as
    // rolesAnswer.connected being false.
    if (askOvixServer(ACTION_SERVER_ROLES, rolesAnswer) == ROLE_BAD_ANSWER) {
        return RESTORE_BAD_ANSWER;
    }
    if (!rolesAnswer.connected) {
        reporter.print(msg::kNoConnection);
        return RESTORE_DONE;
    }
    ServerRoles roles = readServerRoles(rolesAnswer.entries);

    newScreen(reporter);
    reporter.print(msg::kLocationTitle);
    reporter.print(std::string(15, '*'));
    reporter.print("");
    // The answer must be non-empty and an existing directory. It is stored straight into
    // backupPath, which every runRole reads afterwards.
    AnswerCheck isFolder = [](const std::string& a) { return !a.empty() && isDirectory(a); };
    // Short-circuit: the role questions are asked only after a valid folder was given.
    if (!dialogue.askUntil({{}, msg::kAskBackupPath, msg::kInvalidPath}, isFolder, backupPath) ||
        !askRoles(roles)) {
        return RESTORE_DECLINED;
    }

    newScreen(reporter);
    reporter.print(msg::kStarting);
    return restoreRoles(roles);
}
