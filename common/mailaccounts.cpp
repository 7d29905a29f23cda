/*
 * Turns the panel configuration's mail server value into a MailKind and the folder of its mail
 * domains. Also splits colon-separated account lines into their fields.
 */
#include "mailaccounts.h"

#include "extractToken.h"
#include "ovixconfig.h"

MailKind mailKindOf(const std::string& value) {
    if (value == "qmail") {
        return MailKind::QMail;
    }
    if (value == "postfix") {
        return MailKind::Postfix;
    }
    // Any other value, the empty one included, is Sendmail; Unnamed comes only from readMailKind.
    return MailKind::Sendmail;
}

std::string mailStoreFolder(MailKind kind, const std::string& vpopHome) {
    return kind == MailKind::QMail ? vpopHome + "/domains" : MAIL_SPOOL_FOLDER;
}

MailKind readMailKind(const std::string& confFile, std::string* value) {
    std::string name;
    if (getParamFromOvixConfFile(confFile, name, MAIL_SERVER_NAME_KEY) != OVIXCONF_FOUND) {
        if (value != nullptr) {
            value->clear();
        }
        return MailKind::Unnamed;
    }
    if (value != nullptr) {
        *value = name;
    }
    return mailKindOf(name);
}

bool accountFields(const std::string& line, std::vector<std::string>& fields) {
    fields.assign(kAccountFields, std::string());
    for (int i = 0; i < kAccountFields; ++i) {
        // extractToken counts fields from 1. On a short line, fields ends up empty.
        if (!extractToken(":", i + 1, line, fields[static_cast<std::size_t>(i)])) {
            fields.clear();
            return false;
        }
    }
    return true;
}

bool firstAccountGroupId(const std::string& content, std::string& groupId) {
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        const std::string line = content.substr(start, end - start);
        start = end + 1;
        // Empty lines are skipped, and a last line without a line feed is still read.
        if (!line.empty() && extractToken(":", kAccountGroupField, line, groupId)) {
            return true;
        }
    }
    groupId.clear();
    return false;
}
