// Reading Apache configuration files: the value of a server-wide directive,
// the user and group the web server runs as (resolved through the Debian
// environment file when they are variables), and the pieces of virtual host
// sections the web restore decides on. Names are compared whole: "UserDir"
// is not "User", and site.test is not site.test.org. The readers only read;
// the parsing works on lines so that tables of cases test it.
#ifndef KESTRUN_APACHECONF_H
#define KESTRUN_APACHECONF_H

#include <string>
#include <vector>

class Reporter;

// The environment file of Debian's Apache, where User and Group variables
// are set.
#define APACHE_ENVVARS_FILE "/etc/apache2/envvars"

// Results of getApacheDirectiveValue.
constexpr int APACHE_DIRECTIVE_FOUND = 0;
constexpr int APACHE_FILE_NOT_READ = 1;     // the file cannot be opened, or a line is too long
constexpr int APACHE_NO_DIRECTIVE = 2;      // the directive's name is empty
constexpr int APACHE_VALUE_NOT_QUOTED = 3;  // a quoted value was asked for and is not there
constexpr int APACHE_DIRECTIVE_MISSING = 6;

// Results of getApacheUserGroup.
constexpr int APACHE_USER_GROUP_FOUND = 0;
constexpr int APACHE_USER_MISSING = 1;
constexpr int APACHE_GROUP_MISSING = 2;
constexpr int APACHE_USER_UNRESOLVED = 3;
constexpr int APACHE_GROUP_UNRESOLVED = 4;

// The text of line after leading blanks and tabs.
std::string afterIndent(const std::string& line);

// True when the text of line (after its indent) is the directive or section
// keyword name, as a whole word, compared ignoring case. "<VirtualHost" is a
// keyword as Apache writes it; "#User" is no directive.
bool isDirective(const std::string& line, const std::string& name);

// The argument text of a directive line: after the keyword and the white
// space that follows it, without a trailing comment (" #...") and without
// trailing white space.
std::string directiveArgument(const std::string& line);

// True for the white space of Apache's configuration reader (C's isspace):
// blank, tab, line feed, vertical tab, form feed, carriage return.
bool isApacheSpace(char c);

// The directive that begins at lines[first], read as Apache reads it. A line
// that ends with a backslash, before its line feed or before a carriage
// return and line feed (lines come here without their line feeds), goes on
// with the next line, the backslash and the carriage return removed; a line
// holding a NUL is read only up to the NUL and never goes on. White space at
// both ends is removed. last is set to the index of the directive's last
// line. first must be an index of lines.
std::string readDirective(const std::vector<std::string>& lines, std::size_t first,
                          std::size_t& last);

// The name of a directive as Apache reads it: its first word, without the
// double or single quotes around it ("Include" in "'Include' /x").
std::string directiveName(const std::string& directive);

// True when Apache reads directive as a comment: "#" is its first character
// after white space.
bool isComment(const std::string& directive);

// The value of the first server-wide line of directive (lines inside
// <VirtualHost> sections are skipped). Unquoted: the argument text; quoted:
// the text between its first two double quotes. Returns an APACHE_ result,
// value empty unless found.
int directiveValueIn(const std::vector<std::string>& lines, const std::string& directive,
                     std::string& value, bool isValueQuoted);
// The same on a file.
int getApacheDirectiveValue(const std::string& httpdConfFile, const std::string& directive,
                            std::string& value, bool isValueQuoted);

// The name of an environment variable that value refers to ("${NAME}" or
// "$NAME"), or empty when it is no reference.
std::string variableName(const std::string& value);

// The value envvars lines give the variable name: the last line that assigns
// it ("NAME=value" or "export NAME=value"), with quotes around the value and a
// trailing comment removed. False when no line assigns it.
bool variableValue(const std::vector<std::string>& lines, const std::string& name,
                   std::string& value);

// Reads the User and Group directives of httpdConfFile and resolves
// variables through envvarsFile. Prints what is missing through reporter.
// Returns an APACHE_USER_/APACHE_GROUP_ result; apacheUser (apacheGroup) is
// empty unless it was found and resolved.
int getApacheUserGroup(const std::string& httpdConfFile, std::string& apacheUser,
                       std::string& apacheGroup, Reporter& reporter,
                       const std::string& envvarsFile = APACHE_ENVVARS_FILE);

// The account Apache runs as, read as getApacheUserGroup reads it; empty
// when it is missing or no valid account name (access entries are then
// left out).
std::string apacheAccount(const std::string& httpdConfFile, Reporter& reporter);

// True when name can stand as a user or group in an access entry or on an
// account tool's command line: letters, digits, "_", "-" and ".", "$" only
// last, not beginning with "-", at most 32 characters.
bool isAccountName(const std::string& name);

#endif
