/*
 * Shared steps of every backup role. askRoleQuestion opens its own connection, asks the role's
 * action and turns each outcome (no connection, no answer, an answer of the wrong kind, a usable
 * answer) into ROLE_DONE or ROLE_FAILED, reporting with the texts the RoleQuestion carries.
 * makeSetFolders walks from the opened backup location down to the deepest requested folder
 * through open descriptors. keepConfCopy writes a configuration copy first and its name record
 * second. The copy-problem handler and the domain-name check are handed to the roles and used by
 * them.
 */
#include "backuprole.h"

#include <cerrno>

#include "PunyCode.h"
#include "extractToken.h"
#include "fileops.h"
#include "filetext.h"
#include "ovixserver.h"
#include "pendingfile.h"
#include "sysutil.h"

namespace msg {
const char* const kServerAddress = "OvixServer IP = ";
const char* const kCannotCreateFolder = "Cannot create folder ";
const char* const kRestartServices = "Please restart windows Ovix services";
// Logged alone for an unusable answer of a role that prints nothing for it.
const char* const kUnusableAnswer = "Answer from Ovix Server not usable for ";
}  // namespace msg

namespace {

// The record of the configuration copy's name holds nothing secret.
constexpr mode_t kConfNameRecordMode = 0644;

// Logs two failure lines (the role's text, then the server address) and prints the same two; only
// the printed address line follows addressLineEnd.
void reportNoConnection(const BackupContext& context, const RoleQuestion& question) {
    Reporter& reporter = *context.reporter;
    reporter.log(question.noConnectionLog, Severity::Failure);
    reporter.log(msg::kServerAddress + context.serverIP, Severity::Failure);
    reporter.print(question.noConnectionPrint);
    reporter.print(msg::kServerAddress + context.serverIP, question.addressLineEnd);
}

}  // namespace

int askRoleQuestion(const BackupContext& context, const RoleQuestion& question,
                    std::vector<std::string>& entries) {
    // Cleared first, so every failure path returns an empty list.
    entries.clear();
    Reporter& reporter = *context.reporter;
    OvixServerExchange exchange;
    if (!exchange.connect(context.serverIP)) {
        reportNoConnection(context, question);
        return ROLE_FAILED;
    }
    reporter.log(question.startLog);
    if (question.startPrint != nullptr) {
        reporter.print(question.startPrint);
    }
    // Any result other than OVIX_OK or OVIX_NO_ANSWER is taken as an answer of the wrong kind and
    // handled by invalidPacket, then by readsOtherAnswers.
    int result = exchange.ask(question.action, question.greetingSize, context.trace);
    if (result == OVIX_OK) {
        entries = exchange.entries();
        return ROLE_DONE;
    }
    // An answer that never came (time-out, size cap) is reported like a lost
    // connection.
    if (result == OVIX_NO_ANSWER) {
        reportNoConnection(context, question);
        return ROLE_FAILED;
    }
    // The message is logged as a failure, the greeting follows at the default severity, and only
    // the message is printed.
    if (question.invalidPacket != nullptr) {
        reporter.log(question.invalidPacket, Severity::Failure);
        reporter.log(exchange.greeting());
        reporter.print(question.invalidPacket, question.invalidLineEnd);
        return ROLE_FAILED;
    }
    // entries is still empty from the clear above, so the role reads this as an answer without
    // entries.
    if (question.readsOtherAnswers) {
        return ROLE_DONE;
    }
    // Nothing printed, but the run's record says which role failed.
    reporter.log(msg::kUnusableAnswer + std::string(question.action), Severity::Failure);
    return ROLE_FAILED;
}

CopyProblemHandler logCopyProblems(Reporter& reporter, const std::string& source,
                                   const CopyProblemTexts& texts, long long* failed) {
    // reporter is captured by reference and must outlive the handler, as must the counter failed
    // points to; source and texts are copied into it.
    return [&reporter, source, texts, failed](CopyProblem problem, const std::string& path,
                                              int error) {
        // Joins without doubling the slash: source "/srv/www/" or "/srv/www" with path "a/b" both
        // give "/srv/www/a/b".
        const bool slash = !source.empty() && source.back() == '/';
        const std::string full = visibleName(slash ? source + path : source + "/" + path);
        switch (problem) {
            // An entry gone meanwhile or of a kind no copy keeps is passed
            // over; one that could not be copied fails the copy.
            case CopyProblem::Vanished:
                reporter.log(texts.vanished + full, Severity::Warning);
                break;
            case CopyProblem::Failed:
                // Only this case is a failure line and only it is counted, through failed when
                // that was given.
                reporter.log(texts.failed + full + ": " + errorText(error), Severity::Failure);
                if (failed != nullptr) {
                    ++*failed;
                }
                break;
            case CopyProblem::Special:
                reporter.log(texts.special + full, Severity::Warning);
                break;
        }
    };
}

bool makeSetFolders(const BackupContext& context, const char* relative) {
    UniqueFd folder;
    std::string offending;
    // A location that cannot be opened is reported by its own path, before any set folder is
    // tried.
    if (openBackupLocation(context.location, false, folder, offending) != LocationStatus::Safe) {
        context.reporter->failure(msg::kCannotCreateFolder + context.location);
        return false;
    }
    std::string path = context.setRoot();
    // The first name is the set root's last path component, made directly in the location. With
    // location "/bk", set root "/bk/set1" and relative "db/data", the names are set1, db and data.
    // A root without '/' gives npos + 1 == 0, so the whole string.
    std::vector<std::string> names = {path.substr(path.rfind('/') + 1)};
    parse(relative, "/", names);
    path = context.location;
    // path is built only for the failure message; each folder is made relative to the descriptor
    // of the one above it, not reached by that path.
    for (const std::string& name : names) {
        path += "/" + name;
        UniqueFd next;
        int error = makeBackupFolderAt(folder.get(), name, next);
        if (error != 0) {
            context.reporter->failure(msg::kCannotCreateFolder + path);
            return false;
        }
        // Only the deepest folder reached so far stays held.
        folder = std::move(next);
    }
    return true;
}

bool acceptDomainName(const std::string& name) {
    // ASCII names need no conversion check.
    if (isAsciiString(name)) {
        return true;
    }
    PunyCode puny;
    std::string ascii;
    // Both conditions are needed: a UTF-8 system character set and a successful Punycode
    // conversion. The converted name is thrown away.
    return puny.isSystemCharsetIsUTF8() == CHARSET_UTF8 &&
           puny.getPunycode(name, ascii) == PUNYCODE_OK;
}

// names is taken by value so the kept names can be moved out; their order is kept.
std::vector<std::string> acceptedDomainNames(std::vector<std::string> names) {
    std::vector<std::string> accepted;
    for (std::string& name : names) {
        if (acceptDomainName(name)) {
            accepted.push_back(std::move(name));
        }
    }
    return accepted;
}

// The reason is a failure line; the restart hint follows at the default severity.
void logUnusableAnswer(const BackupContext& context, const char* why) {
    context.reporter->log(why, Severity::Failure);
    context.reporter->log(msg::kRestartServices);
}

int keepConfCopy(const BackupContext& context, const ConfCopyFolder& folder,
                 const std::string& name, const std::string& source, mode_t mode) {
    if (name.empty()) {
        return EINVAL;
    }
    const std::string folderPath = setPath(context.setRoot(), folder.folder);
    // The copy is written before its name record, so a record names only a copy that was written.
    // A failed record still leaves the copy in place and returns an error.
    if (const int error = copyFileReplacing(source, folderPath + "/" + name, mode); error != 0) {
        return error;
    }
    PendingFile record;
    // The record holds the name and a line end. A failed open or commit returns the record's
    // error, or EIO when it gives none.
    if (!record.open(folderPath + "/" SET_CONF_NAME_RECORD, kConfNameRecordMode) ||
        !record.commit(name + "\n")) {
        return record.error() != 0 ? record.error() : EIO;
    }
    return 0;
}
