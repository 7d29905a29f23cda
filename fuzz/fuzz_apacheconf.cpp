// The Apache configuration reader and the virtual host merge on any
// configuration: directive values, the environment file's variables, and
// the sections the web restore carries over, which must never make Apache
// start a program or read another file.
//
// Input: first line "<directive>\t<domain>\t<domain>\t<old folder>\t<new
// folder>", then the configuration file (also read as the environment file).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "apacheconf.h"
#include "extractToken.h"
#include "fuzzinput.h"
#include "vhostmerge.h"

namespace {

bool holds(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void checkDirectives(const std::vector<std::string>& lines, const std::string& directive) {
    for (const std::string& line : lines) {
        std::string rest = afterIndent(line);
        FUZZ_CHECK(rest.size() <= line.size());
        if (isDirective(line, directive)) {
            std::string argument = directiveArgument(line);
            FUZZ_CHECK(argument.size() <= line.size());
        }
        std::string name = variableName(line);
        FUZZ_CHECK(name.size() <= line.size());
        isAccountName(line);
    }
    for (bool quoted : {false, true}) {
        std::string value;
        int result = directiveValueIn(lines, directive, value, quoted);
        if (result != APACHE_DIRECTIVE_FOUND) {
            FUZZ_CHECK(value.empty());
        }
        std::string name = variableName(value);
        std::string resolved;
        if (!name.empty()) {
            variableValue(lines, name, resolved);
        }
    }
    for (const char* known : {"User", "Group", "ServerRoot", "Include"}) {
        std::string value;
        directiveValueIn(lines, known, value, false);
    }
}

void checkMerge(const std::vector<std::string>& lines, const std::vector<std::string>& domains,
                const std::string& oldPath, const std::string& newPath) {
    for (const std::string& line : lines) {
        servedName(line);
        // A folder moved onto itself leaves every line as it was.
        FUZZ_CHECK(rewritePath(line, oldPath, oldPath) == line);
        rewritePath(line, oldPath, newPath);
        FUZZ_CHECK(rewritePath(line, "", newPath) == line);
    }
    std::vector<std::string> unserved = unservedDomains(domains, lines);
    FUZZ_CHECK(unserved.size() <= domains.size());
    std::vector<std::string> hosts = nameVirtualHostLines(domains, lines);
    FUZZ_CHECK(hosts.size() <= domains.size());
    std::vector<LeftOutLine> leftOut;
    std::vector<std::string> sections = virtualHostsFor(lines, domains, oldPath, newPath, &leftOut);
    FUZZ_CHECK(sections.size() <= lines.size());
    FUZZ_CHECK(sections.size() + leftOut.size() <= lines.size());
    // Apache, reading what is carried over, starts no program and reads no
    // other file.
    std::size_t last = 0;
    for (std::size_t first = 0; first < sections.size(); first = last + 1) {
        const std::string directive = readDirective(sections, first, last);
        FUZZ_CHECK(last >= first && last < sections.size());
        FUZZ_CHECK(!startsProgram(directive) && !readsFile(directive));
    }
    for (const LeftOutLine& out : leftOut) {
        FUZZ_CHECK(holds(lines, out.line));
    }
    if (oldPath == newPath) {
        std::vector<std::string> same = virtualHostsFor(lines, domains, oldPath, oldPath);
        for (const std::string& line : same) {
            FUZZ_CHECK(holds(lines, line));
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Split input(fuzz::text(data, size));
    const std::vector<std::string> lines = fuzz::lines(input.body);
    checkDirectives(lines, input.arg(0, "User"));
    std::vector<std::string> domains;
    for (std::size_t i = 1; i < 3 && i < input.args.size(); ++i) {
        domains.push_back(input.args[i]);
    }
    checkMerge(lines, domains, input.arg(3, "/home/httpd"), input.arg(4, "/var/www"));
    return 0;
}
