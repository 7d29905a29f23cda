// The panel configuration lookups and the text helpers under them: a file of
// `Key = "value"` lines and a settings file of `name<token>value` lines,
// looked up line by line and through the file readers (the file is a memory
// file here), which must agree; and the field and list helpers on the same
// text.
//
// Input: first line "<key>\t<token>\t<comment>\t<delimiter>", then the file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extractToken.h"
#include "fuzzinput.h"
#include "mailaccounts.h"
#include "ovixconfig.h"
#include "sysutil.h"

namespace {

// The two lookups by their line rules, and by the file readers, which must
// agree.
void checkLookups(const std::string& file, const std::vector<std::string>& lines,
                  const std::string& key, char token, const std::string& comment) {
    int confResult = OVIXCONF_NOT_FOUND;
    std::string confValue = "untouched";
    for (const std::string& line : lines) {
        bool found = false;
        if (ovixConfLineDecides(line, key, found, confValue)) {
            confResult = found ? OVIXCONF_FOUND : OVIXCONF_NOT_FOUND;
            break;
        }
    }
    int paramResult = PARAM_NOT_FOUND;
    std::string paramValue;
    for (const std::string& line : lines) {
        if (!key.empty() &&
            settingsLineValue(line, key, token, comment, lines.size() % 2 == 0, paramValue)) {
            paramResult = PARAM_FOUND;
            break;
        }
    }
    if (confResult == OVIXCONF_FOUND) {
        FUZZ_CHECK(confValue.find('"') == std::string::npos);
    }

    // The file readers give the same answers for a file of short lines.
    const fuzz::MemoryFile memory(file);
    if (!memory.valid()) {
        return;
    }
    const std::string path = memory.path();
    std::string fileConfValue = "untouched";
    int fileConf = getParamFromOvixConfFile(path, fileConfValue, key);
    std::string fileParamValue;
    int fileParam =
        GetParameterFromFile(path, key, token, comment, fileParamValue, lines.size() % 2 == 0);
    if (file.find('\r') == std::string::npos) {
        FUZZ_CHECK(fileConf == confResult && fileConfValue == confValue);
        FUZZ_CHECK(fileParam == paramResult && fileParamValue == paramValue);
    }
    std::string mailValue;
    MailKind kind = readMailKind(path, &mailValue);
    FUZZ_CHECK(kind == mailKindOf(mailValue) || (kind == MailKind::Unnamed && mailValue.empty()));
}

void checkTextHelpers(const std::string& text, const std::string& delimiter) {
    std::string trimmed = text;
    TrimSpaces(trimmed);
    FUZZ_CHECK(trimmed.size() <= text.size());
    if (!trimmed.empty()) {
        FUZZ_CHECK(trimmed.front() != ' ' && trimmed.front() != '\t');
        FUZZ_CHECK(trimmed.back() != ' ' && trimmed.back() != '\t');
    }
    std::string field;
    for (int n = -1; n < 6; ++n) {
        if (extractToken(delimiter, n, text, field)) {
            FUZZ_CHECK(n >= 1 && field.size() <= text.size());
        } else {
            FUZZ_CHECK(field.empty());
        }
    }
    std::vector<std::string> fields;
    if (parse(text, delimiter, fields)) {
        FUZZ_CHECK(!fields.empty());
    }
    std::vector<std::string> crlfLines;
    split(text, crlfLines);
    for (const std::string& line : crlfLines) {
        FUZZ_CHECK(line.find("\r\n") == std::string::npos);
    }
    isInteger(text);
    isAsciiString(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Split input(fuzz::text(data, size));
    const std::string key = input.arg(0, "InsFolder");
    const std::string tokenText = input.arg(1, "=");
    const char token = tokenText.empty() ? '=' : tokenText[0];
    const std::string comment = input.arg(2, "#");
    const std::string delimiter = input.arg(3, ":");
    checkLookups(input.body, fuzz::lines(input.body), key, token, comment);
    checkTextHelpers(input.body, delimiter);
    return 0;
}
