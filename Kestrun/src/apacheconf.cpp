/*
 * Parses Apache configuration text line by line. It finds a directive's first server-wide
 * occurrence, skipping <VirtualHost> sections, and splits off its argument and any trailing
 * comment. getApacheUserGroup reads User and Group this way. When either is a $NAME or ${NAME}
 * reference, it reads the environment file and replaces the reference with the last assignment
 * there. apacheAccount accepts the resulting user only if it passes isAccountName.
 */
#include "apacheconf.h"

#include <cctype>

#include "extractToken.h"
#include "reporter.h"
#include "sysutil.h"

namespace msg {
const char* const kNoUser = "Apache user not found";
const char* const kNoGroup = "Apache group not found";
const char* const kNoEnvvars = "Error while opening file";
}  // namespace msg

namespace {

// Space, tab and carriage return only; unlike isApacheSpace, line feed, vertical tab and form feed
// are not blanks here.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string trimmedRight(std::string text) {
    while (!text.empty() && isBlank(text.back())) {
        text.pop_back();
    }
    return text;
}

// The text of a value without a trailing comment: a "#" that begins a word
// outside double quotes starts one.
std::string withoutComment(const std::string& text) {
    // quoted flips at each double quote, so a "#" inside quotes stays in the value: 'a "b #c" #d'
    // gives 'a "b #c"', and 'x#y' stays whole because its "#" does not follow a blank.
    bool quoted = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '"') {
            quoted = !quoted;
        } else if (text[i] == '#' && !quoted && (i == 0 || isBlank(text[i - 1]))) {
            return trimmedRight(text.substr(0, i));
        }
    }
    return trimmedRight(text);
}

// The index of the first character of text that is no white space
// (text.size() when there is none).
std::size_t firstNonSpace(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size() && isApacheSpace(text[at])) {
        ++at;
    }
    return at;
}

// Resolves a User or Group value that refers to a variable; false when it
// refers to one that envvars does not set (value is then emptied).
bool resolveVariable(std::string& value, const std::vector<std::string>& envvars) {
    // The whole value, including any text around the reference, is replaced by the variable's
    // value; a value without a reference is kept and counts as resolved.
    const std::string name = variableName(value);
    if (name.empty()) {
        return true;
    }
    if (!variableValue(envvars, name, value)) {
        value.clear();
        return false;
    }
    return true;
}

}  // namespace

std::string afterIndent(const std::string& line) {
    std::size_t start = line.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : line.substr(start);
}

bool isDirective(const std::string& line, const std::string& name) {
    const std::string text = afterIndent(line);
    if (name.empty() || !startsWithIgnoreCase(text, name)) {
        return false;
    }
    // A section keyword may be followed by ">" directly ("</VirtualHost>").
    return text.size() == name.size() || isBlank(text[name.size()]) ||
           (name[0] == '<' && text[name.size()] == '>');
}

std::string directiveArgument(const std::string& line) {
    const std::string text = afterIndent(line);
    std::size_t end = 0;
    while (end < text.size() && !isBlank(text[end])) {
        ++end;
    }
    std::size_t start = text.find_first_not_of(" \t\r", end);
    return start == std::string::npos ? std::string() : withoutComment(text.substr(start));
}

bool isApacheSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string readDirective(const std::vector<std::string>& lines, std::size_t first,
                          std::size_t& last) {
    std::string text;
    for (last = first;; ++last) {
        const std::string& line = lines[last];
        // The text up to a NUL ends the directive, even if a backslash continuation would have
        // followed.
        const std::size_t nul = line.find('\0');
        if (nul != std::string::npos) {
            text.append(line, 0, nul);
            break;
        }
        std::size_t end = line.size();
        if (end > 0 && line[end - 1] == '\r') {
            --end;
        }
        // A line without a final backslash is appended whole, carriage return included; the trim
        // below removes it.
        if (end == 0 || line[end - 1] != '\\') {
            text += line;
            break;
        }
        // The continued text is joined with no blank added: the lines 'User a\' and 'b' read as
        // 'User ab'.
        text.append(line, 0, end - 1);
        // A backslash on the last line has nothing to continue into, so the loop stops and last
        // stays a valid index.
        if (last + 1 == lines.size()) {
            break;
        }
    }
    const std::size_t start = firstNonSpace(text);
    std::size_t end = text.size();
    while (end > start && isApacheSpace(text[end - 1])) {
        --end;
    }
    return text.substr(start, end - start);
}

std::string directiveName(const std::string& directive) {
    const std::size_t start = firstNonSpace(directive);
    if (start == directive.size()) {
        return "";
    }
    // A quoted name runs to the matching quote, or to the end when none closes it; substr with
    // npos takes the rest.
    const char quote = directive[start];
    if (quote == '"' || quote == '\'') {
        const std::size_t close = directive.find(quote, start + 1);
        return directive.substr(start + 1, close == std::string::npos ? close : close - start - 1);
    }
    std::size_t end = start;
    while (end < directive.size() && !isApacheSpace(directive[end])) {
        ++end;
    }
    return directive.substr(start, end - start);
}

bool isComment(const std::string& directive) {
    const std::size_t start = firstNonSpace(directive);
    return start < directive.size() && directive[start] == '#';
}

int directiveValueIn(const std::vector<std::string>& lines, const std::string& directive,
                     std::string& value, bool isValueQuoted) {
    value.clear();
    if (directive.empty()) {
        return APACHE_NO_DIRECTIVE;
    }
    // Lines from <VirtualHost through the next </VirtualHost are skipped, so a site's own User
    // never counts as the server's.
    bool inVirtualHost = false;
    for (const std::string& line : lines) {
        if (inVirtualHost) {
            inVirtualHost = !isDirective(line, "</VirtualHost");
            continue;
        }
        if (isDirective(line, "<VirtualHost")) {
            inVirtualHost = true;
            continue;
        }
        if (!isDirective(line, directive)) {
            continue;
        }
        const std::string argument = directiveArgument(line);
        // The first matching line decides, even when its argument is empty; later lines of the
        // same directive are never read.
        if (!isValueQuoted) {
            value = argument;
            return APACHE_DIRECTIVE_FOUND;
        }
        // Example: 'Dir "/a b" x' gives '/a b'; with one quote or none, the result is
        // APACHE_VALUE_NOT_QUOTED and value stays empty.
        std::size_t open = argument.find('"');
        std::size_t close = open == std::string::npos ? open : argument.find('"', open + 1);
        if (close == std::string::npos) {
            return APACHE_VALUE_NOT_QUOTED;
        }
        value = argument.substr(open + 1, close - open - 1);
        return APACHE_DIRECTIVE_FOUND;
    }
    return APACHE_DIRECTIVE_MISSING;
}

int getApacheDirectiveValue(const std::string& httpdConfFile, const std::string& directive,
                            std::string& value, bool isValueQuoted) {
    value.clear();
    if (directive.empty()) {
        return APACHE_NO_DIRECTIVE;
    }
    std::vector<std::string> lines;
    if (!readTextLines(httpdConfFile, lines)) {
        return APACHE_FILE_NOT_READ;
    }
    return directiveValueIn(lines, directive, value, isValueQuoted);
}

// Only the first "$" counts. "${X}" gives "X", but "${X" gives "" because the brace never closes.
// "$X-y" gives "X", since the name stops at the first character other than a letter, digit or "_".
// A lone "$" gives "".
std::string variableName(const std::string& value) {
    std::size_t dollar = value.find('$');
    if (dollar == std::string::npos) {
        return "";
    }
    if (value.compare(dollar, 2, "${") == 0) {
        std::size_t close = value.find('}', dollar + 2);
        return close == std::string::npos ? "" : value.substr(dollar + 2, close - dollar - 2);
    }
    std::size_t end = dollar + 1;
    while (end < value.size() &&
           (std::isalnum(static_cast<unsigned char>(value[end])) || value[end] == '_')) {
        ++end;
    }
    return value.substr(dollar + 1, end - dollar - 1);
}

bool variableValue(const std::vector<std::string>& lines, const std::string& name,
                   std::string& value) {
    if (name.empty()) {
        return false;
    }
    bool found = false;
    for (const std::string& line : lines) {
        std::string text = afterIndent(line);
        // An "export " prefix is dropped, so "export A=b" and "A=b" assign alike. For A, lines
        // such as "AB=x" or "A =x" are skipped, because "=" must follow the name directly.
        if (text.compare(0, 7, "export ") == 0) {
            text = afterIndent(text.substr(7));
        }
        if (text.compare(0, name.size(), name) != 0 || text.size() == name.size() ||
            text[name.size()] != '=') {
            continue;
        }
        std::string assigned = withoutComment(text.substr(name.size() + 1));
        // One pair of matching quotes around the whole value is removed: '"www-data"' gives
        // www-data, while '"a' stays as it is.
        if (assigned.size() >= 2 && (assigned.front() == '"' || assigned.front() == '\'') &&
            assigned.back() == assigned.front()) {
            assigned = assigned.substr(1, assigned.size() - 2);
        }
        value = assigned;
        found = true;  // the shell keeps the last assignment
    }
    return found;
}

int getApacheUserGroup(const std::string& httpdConfFile, std::string& apacheUser,
                       std::string& apacheGroup, Reporter& reporter,
                       const std::string& envvarsFile) {
    apacheUser.clear();
    apacheGroup.clear();
    // Any nonzero result, whether the file was unreadable or the directive missing, is reported as
    // the user missing. In that case the group is never read.
    if (getApacheDirectiveValue(httpdConfFile, "User", apacheUser, false) != 0) {
        reporter.print(msg::kNoUser);
        return APACHE_USER_MISSING;
    }
    if (getApacheDirectiveValue(httpdConfFile, "Group", apacheGroup, false) != 0) {
        reporter.print(msg::kNoGroup);
        return APACHE_GROUP_MISSING;
    }
    if (variableName(apacheUser).empty() && variableName(apacheGroup).empty()) {
        return APACHE_USER_GROUP_FOUND;
    }
    std::vector<std::string> envvars;
    if (!readTextLines(envvarsFile, envvars)) {
        reporter.print(msg::kNoEnvvars);
        // Without the environment file, the user decides the result when it is a reference,
        // otherwise the group; only that one is cleared.
        const bool userIsVariable = !variableName(apacheUser).empty();
        (userIsVariable ? apacheUser : apacheGroup).clear();
        if (userIsVariable) {
            return APACHE_USER_UNRESOLVED;
        }
        return APACHE_GROUP_UNRESOLVED;
    }
    if (!resolveVariable(apacheUser, envvars)) {
        return APACHE_USER_UNRESOLVED;
    }
    if (!resolveVariable(apacheGroup, envvars)) {
        return APACHE_GROUP_UNRESOLVED;
    }
    return APACHE_USER_GROUP_FOUND;
}

std::string apacheAccount(const std::string& httpdConfFile, Reporter& reporter) {
    std::string user;
    std::string group;
    // The result code is ignored. An unresolved user comes back empty, and a reference left in
    // place has "$" before its last character, so isAccountName rejects it either way.
    getApacheUserGroup(httpdConfFile, user, group, reporter);
    return isAccountName(user) ? user : std::string();
}

bool isAccountName(const std::string& name) {
    // Example: "www-data", "host$" and even "$" pass; "-x", "a b" and a 33-character name fail.
    if (name.empty() || name.size() > 32 || name[0] == '-') {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        const bool last = i + 1 == name.size();
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.' || (c == '$' && last))) {
            return false;
        }
    }
    return true;
}
