// The records a backup set carries that the restore reads besides its
// lists: the names of the server's users and groups (web/domains/owners),
// the line that heads a database dump (its character set and collation),
// and access entry values of the web content's attributes.
//
// Input: the bytes, read as an owners file, as its lines' dump heads, and
// as an access entry value.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dumpdefaults.h"
#include "fuzzinput.h"
#include "ownernames.h"
#include "safetree.h"

namespace {

void checkOwners(const std::vector<std::string>& lines) {
    const OwnerNames names = parseOwnerNames(lines);
    // What is read writes back as lines that read the same.
    const OwnerNames again = parseOwnerNames(fuzz::lines(ownerNamesText(names)));
    FUZZ_CHECK(again.users == names.users);
    FUZZ_CHECK(again.groups == names.groups);
    for (const auto& entry : names.users) {
        FUZZ_CHECK(entry.first != static_cast<uid_t>(-1));
        FUZZ_CHECK(!entry.second.empty() && entry.second.find(' ') == std::string::npos);
    }
}

void checkDumpHead(const std::string& line) {
    DatabaseDefaults defaults;
    if (!readDumpDefaultsLine(line, defaults)) {
        return;
    }
    // Only names that can stand in a statement unquoted pass, and the line
    // is exactly what the daemon writes.
    FUZZ_CHECK(isCharsetName(defaults.charset) && isCharsetName(defaults.collation));
    FUZZ_CHECK(dumpDefaultsLine(defaults) == line + "\n");
}

void checkAcl(const std::string& bytes) {
    std::string value = bytes;
    // A map that renames user 1000 and drops every group.
    const IdMap ids{[](uid_t& uid) { return uid == 1000 ? (uid = 2000, true) : uid < 1000; },
                    [](gid_t&) { return false; }};
    if (!mapAclIds(value, ids)) {
        return;
    }
    FUZZ_CHECK(value.size() <= bytes.size());
    FUZZ_CHECK(value.size() % 8 == 4 && value.compare(0, 4, bytes, 0, 4) == 0);
    for (std::size_t at = 4; at < value.size(); at += 8) {
        const unsigned tag =
            static_cast<unsigned char>(value[at]) | static_cast<unsigned char>(value[at + 1]) << 8;
        FUZZ_CHECK(tag != 0x08);  // every group entry was dropped
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = fuzz::text(data, size);
    const std::vector<std::string> lines = fuzz::lines(input);
    checkOwners(lines);
    for (const std::string& line : lines) {
        checkDumpHead(line);
    }
    checkAcl(input);
    return 0;
}
