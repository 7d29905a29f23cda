/*
 * Implements the two line-by-line lookups declared in the header. getParamFromOvixConfFile and
 * GetParameterFromFile read their file through LineReader and hand each line to a per-line
 * decider, ovixConfLineDecides or settingsLineValue, stopping at the first line the decider
 * accepts. The deciders hold all the matching rules, so they can be exercised on single lines
 * without a file.
 */
#include "ovixconfig.h"

#include <cctype>
#include <cstddef>

#include "extractToken.h"
#include "sysutil.h"

namespace {

// Returns the index of the first non-space character, or line.size() when the line is all white
// space. The cast to unsigned char keeps isspace defined for bytes above 0x7f.
std::size_t skipWhiteSpace(const std::string& line) {
    std::size_t i = 0;
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) {
        ++i;
    }
    return i;
}

}  // namespace

bool ovixConfLineDecides(const std::string& line, const std::string& param, bool& found,
                         std::string& ParamVal) {
    found = false;
    if (param.empty() || line.empty()) {
        return false;
    }
    std::size_t textStart = skipWhiteSpace(line);
    // This is a prefix match, not a whole-word match: param "InsFolder" also accepts a line
    // beginning "InsFolderOld". A line such as "#InsFolder" does not match because of its leading
    // "#".
    if (!startsWithIgnoreCase(line.substr(textStart), param)) {
        return false;
    }
    // The first matching line decides, even when it holds no quoted value.
    std::size_t open = line.find('"');
    std::size_t close = (open == std::string::npos) ? open : line.find('"', open + 1);
    if (close != std::string::npos) {
        // Two adjacent quotes give an empty value with found true.
        ParamVal = line.substr(open + 1, close - open - 1);
        found = true;
    }
    return true;
}

int getParamFromOvixConfFile(std::string file, std::string& ParamVal, std::string param) {
    if (param.empty()) {
        return OVIXCONF_NOT_FOUND;
    }
    LineReader reader(file);
    std::string line;
    bool found = false;
    while (reader.next(line) == LineReader::Result::Line) {
        if (ovixConfLineDecides(line, param, found, ParamVal)) {
            return found ? OVIXCONF_FOUND : OVIXCONF_NOT_FOUND;
        }
    }
    return OVIXCONF_NOT_FOUND;
}

int getInsFolder(std::string& folder) {
    return getParamFromOvixConfFile(OVIXCONFFILE, folder, "InsFolder");
}

bool settingsLineValue(const std::string& line, const std::string& paramName, char token,
                       const std::string& commentString, bool isDoubleQuoted,
                       std::string& parameterValue) {
    // The skipWhiteSpace result is at most size(), so this substr is always in range.
    std::string text = line.substr(skipWhiteSpace(line));
    if (text.empty() || startsWithIgnoreCase(text, commentString)) {
        return false;
    }
    // The first token splits the line, so the value may itself hold the token: "a=b=c" gives name
    // "a" and value "b=c".
    std::size_t tokenPos = text.find(token);
    if (tokenPos == std::string::npos) {
        return false;
    }
    std::string name = text.substr(0, tokenPos);
    std::string value = text.substr(tokenPos + 1);
    TrimSpaces(name);
    TrimSpaces(value);
    if (!equalsIgnoreCase(name, paramName)) {
        return false;
    }
    // Also drops leading isspace characters other than blanks and tabs, such as a vertical tab.
    value.erase(0, skipWhiteSpace(value));
    parameterValue = value;
    // The first character is taken as the opening quote without checking it. For "\"abc\" x" the
    // value is abc. With no closing quote, the value keeps its first character, quote included.
    if (isDoubleQuoted && !value.empty()) {
        std::size_t close = value.find('"', 1);
        if (close != std::string::npos) {
            parameterValue = value.substr(1, close - 1);
        }
    }
    return true;
}

int GetParameterFromFile(std::string fileName, std::string paramName, char token,
                         std::string commentString, std::string& parameterValue,
                         bool isDoubleQuoted) {
    // Cleared first, so every not-found return leaves the value empty.
    parameterValue.clear();
    if (paramName.empty()) {
        return PARAM_NOT_FOUND;
    }
    LineReader reader(fileName);
    std::string line;
    while (reader.next(line) == LineReader::Result::Line) {
        if (settingsLineValue(line, paramName, token, commentString, isDoubleQuoted,
                              parameterValue)) {
            return PARAM_FOUND;
        }
    }
    return PARAM_NOT_FOUND;
}
