// What the mail backup and the mail restore agree on: which mail server the
// panel runs (MailServerName of the panel configuration), where it keeps
// the mail domains' folders, and the account lines of the mail servers'
// password files ("name:password:uid:gid:comment:home:shell", as in the
// system password file).
#ifndef OVIX_COMMON_MAILACCOUNTS_H
#define OVIX_COMMON_MAILACCOUNTS_H

#include <string>
#include <vector>

// The panel configuration's key naming the mail server.
#define MAIL_SERVER_NAME_KEY "MailServerName"

enum class MailKind {
    QMail,     // "qmail": qmail with vpopmail
    Postfix,   // "postfix": Postfix with the shared files of /etc/vmail
    Sendmail,  // any other value: sendmail with linuxconf
    Unnamed,   // the key is missing: handled as sendmail, without linuxconf
};

// The spool folder of Postfix and sendmail: a folder per mail domain, each
// mailbox's home below its domain's.
#define MAIL_SPOOL_FOLDER "/var/spool/vmail"

// The folder that holds a folder per mail domain (named as the domain) for
// the mail server kind: vpopHome + "/domains" for qmail (vpopmail's home
// folder, VPopHomeDir), else the spool folder.
std::string mailStoreFolder(MailKind kind, const std::string& vpopHome);

// The kind a MailServerName value names (exact, case-sensitive: "Postfix"
// is sendmail).
MailKind mailKindOf(const std::string& value);

// The mail server of the panel configuration file confFile; value (when
// given) receives the key's value, empty when the key is missing.
MailKind readMailKind(const std::string& confFile, std::string* value = nullptr);

// Fields of an account line.
constexpr int kAccountFields = 7;
constexpr int kAccountGroupField = 4;  // the numeric group id
constexpr int kAccountHomeField = 6;   // the mailbox home folder

// The seven fields of an account line (fields past the seventh are not
// kept). False when the line has fewer than seven.
bool accountFields(const std::string& line, std::vector<std::string>& fields);

// The group id field of the first line of content (a whole account file)
// that has one: the group of the mail users. False when no line has a
// fourth field.
bool firstAccountGroupId(const std::string& content, std::string& groupId);

#endif
