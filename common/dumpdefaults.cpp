/*
 * Writes and reads the comment line that carries a database's default character set and collation
 * at the head of its dump. The names are checked on both sides, so the line can only ever hold
 * names of letters, digits and "_".
 */
#include "dumpdefaults.h"

bool isCharsetName(const std::string& name) {
    if (name.empty() || name.size() > kMaxCharsetNameLength) {
        return false;
    }
    for (char c : name) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!letter && !(c >= '0' && c <= '9') && c != '_') {
            return false;
        }
    }
    return true;
}

std::string dumpDefaultsLine(const DatabaseDefaults& defaults) {
    if (!isCharsetName(defaults.charset) || !isCharsetName(defaults.collation)) {
        return "";
    }
    return DUMP_DEFAULTS_PREFIX + defaults.charset + DUMP_DEFAULTS_COLLATION + defaults.collation +
           "\n";
}

bool readDumpDefaultsLine(const std::string& line, DatabaseDefaults& defaults) {
    const std::string prefix = DUMP_DEFAULTS_PREFIX;
    // The prefix must stand at the very start of the line; text before it means there is no such
    // line.
    if (line.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    // Neither name can hold the separator, so its first place splits them.
    const std::size_t separator = line.find(DUMP_DEFAULTS_COLLATION, prefix.size());
    if (separator == std::string::npos) {
        return false;
    }
    DatabaseDefaults read;
    read.charset = line.substr(prefix.size(), separator - prefix.size());
    // sizeof counts the string's terminating null, hence the -1. The collation takes the rest of
    // the line, so a trailing blank or line feed makes isCharsetName refuse it.
    read.collation = line.substr(separator + sizeof(DUMP_DEFAULTS_COLLATION) - 1);
    if (!isCharsetName(read.charset) || !isCharsetName(read.collation)) {
        return false;
    }
    // The names are read into a local copy first, so a refused line leaves defaults as they were.
    defaults = read;
    return true;
}
