// The records of a zip archive as the set archive writes them: local
// headers, central directory records and the end records, with zip64 fields
// where a size or offset does not fit in 32 bits. Every number is little
// endian; names carry the UTF-8 flag when they are UTF-8 beyond ASCII.
#ifndef OVIXBACKUP_ZIPFORMAT_H
#define OVIXBACKUP_ZIPFORMAT_H

#include <cstdint>
#include <ctime>
#include <string>

namespace zipformat {

constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
// A 32-bit size or offset at or above this value goes into a zip64 field.
constexpr uint64_t kLimit32 = 0xFFFFFFFFu;
// The largest entry count of the classic end record.
constexpr uint64_t kLimit16 = 0xFFFFu;

struct Member {
    std::string name;  // folders end with "/"
    uint16_t method = kStored;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t offset = 0;      // of the local header
    time_t modified = 0;      // UTC seconds
    uint32_t unixMode = 0;    // st_mode: type and permission bits
    bool zip64Local = false;  // the local header carries a zip64 field
};

// Whether name is valid UTF-8 with at least one byte beyond ASCII.
bool isUtf8BeyondAscii(const std::string& name);

// The MS-DOS date (high 16 bits) and time (low 16 bits) of t in local time;
// times before 1980 are given as 1980-01-01 00:00.
uint32_t dosDateTime(time_t t);

// The local header of member. Its length depends only on the name and on
// zip64Local, so that it can be rewritten in place once sizes and CRC are
// known.
std::string localHeader(const Member& member);

// The central directory record of member; forceZip64 puts sizes and offset
// into the zip64 field even when they fit in 32 bits.
std::string centralRecord(const Member& member, bool forceZip64 = false);

// The end of the archive: the zip64 end record and locator when needed (or
// forced), then the classic end record.
std::string endRecords(uint64_t entries, uint64_t centralOffset, uint64_t centralSize,
                       bool forceZip64 = false);

}  // namespace zipformat

#endif
