// The line that heads a database dump of a backup set: the database's
// default character set and collation, which the dump itself does not carry
// (it creates no database). The daemon writes it, the restore reads it to
// create the database as it was. It is an SQL comment, so the client that
// loads the dump passes over it, and dumps made before it load unchanged.
#ifndef OVIX_COMMON_DUMPDEFAULTS_H
#define OVIX_COMMON_DUMPDEFAULTS_H

#include <cstddef>
#include <string>

// The line is this, the character set, DUMP_DEFAULTS_COLLATION, the
// collation and a line feed:
// "-- ovixbackup database defaults: character set latin1, collation latin1_swedish_ci"
#define DUMP_DEFAULTS_PREFIX "-- ovixbackup database defaults: character set "
#define DUMP_DEFAULTS_COLLATION ", collation "

// Longest character set or collation name the line carries (the server's
// own names are far shorter).
constexpr std::size_t kMaxCharsetNameLength = 64;
// Longest line, line feed included, that can be such a line.
constexpr std::size_t kMaxDumpDefaultsLine = sizeof(DUMP_DEFAULTS_PREFIX) - 1 +
                                             sizeof(DUMP_DEFAULTS_COLLATION) - 1 +
                                             2 * kMaxCharsetNameLength + 1;

struct DatabaseDefaults {
    std::string charset;
    std::string collation;
};

// True for a character set or collation name the line may carry: 1 to
// kMaxCharsetNameLength ASCII letters, digits and "_".
bool isCharsetName(const std::string& name);

// The line, line feed included, that heads the dump of a database with these
// defaults; empty when either name is not a character set name.
std::string dumpDefaultsLine(const DatabaseDefaults& defaults);

// Reads a dump's first line (without its line feed). True, with defaults
// set, only when it is exactly a line dumpDefaultsLine writes; any other
// line (no such comment, a name with other characters, a part missing,
// anything after the collation) leaves defaults alone.
bool readDumpDefaultsLine(const std::string& line, DatabaseDefaults& defaults);

#endif
