/*
 * Serialises zip records as little-endian byte strings: local headers, central directory records
 * and the end records. Each switches to zip64 fields when a size, offset or entry count reaches
 * kLimit32 or kLimit16, or when zip64 is forced. Every member gets an extended-timestamp extra
 * field with the UTC modification time beside the DOS local time. Central records also carry the
 * Unix mode in the external attributes. Names are checked for valid UTF-8 beyond ASCII, so the
 * UTF-8 flag is set only where it changes the meaning.
 */
#include "zipformat.h"

namespace zipformat {

namespace {

constexpr uint16_t kMadeByUnix = (3 << 8) | 63;  // Unix host, format 6.3
constexpr uint16_t kNeedsBase = 20;
constexpr uint16_t kNeedsZip64 = 45;
constexpr uint16_t kFlagUtf8 = 1 << 11;
constexpr uint16_t kExtraZip64 = 0x0001;
constexpr uint16_t kExtraTime = 0x5455;  // extended timestamp: UTC mtime
constexpr uint32_t kDosDirectory = 0x10;

// The low byte goes first, so 0x1234 is written as 0x34 then 0x12. put32 and put64 build on this
// the same way.
void put16(std::string& out, uint64_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, uint64_t value) {
    put16(out, value & 0xFFFF);
    put16(out, (value >> 16) & 0xFFFF);
}

void put64(std::string& out, uint64_t value) {
    put32(out, value & 0xFFFFFFFFu);
    put32(out, value >> 32);
}

uint16_t flagsOf(const Member& member) {
    return isUtf8BeyondAscii(member.name) ? kFlagUtf8 : 0;
}

void putTime(std::string& extra, time_t modified) {
    put16(extra, kExtraTime);
    // The data size is 5: one flag byte and a 4-byte time.
    put16(extra, 5);
    extra.push_back(1);  // the modification time only
    // The field holds 32 bits, so the time goes through int32_t and only its low 32 bits are
    // written.
    put32(extra, static_cast<uint32_t>(static_cast<int32_t>(modified)));
}

}  // namespace

// Returns true only when the whole name is valid UTF-8 and holds at least one character beyond
// ASCII. Plain ASCII gives false, and so does any invalid sequence. For example, C3 A9 decodes to
// 0xE9, which passes and makes the result true.
bool isUtf8BeyondAscii(const std::string& name) {
    bool beyond = false;
    size_t i = 0;
    while (i < name.size()) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        size_t follow;
        uint32_t code;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            follow = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            follow = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            follow = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the name makes the name invalid.
        if (i + follow >= name.size()) {
            return false;
        }
        for (size_t k = 1; k <= follow; ++k) {
            unsigned char f = static_cast<unsigned char>(name[i + k]);
            if ((f & 0xC0) != 0x80) {
                return false;
            }
            code = (code << 6) | (f & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point.
        static const uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
        // kLeast holds the smallest code point each length may encode. For example, C0 80 decodes
        // to 0, below 0x80, so it is rejected as overlong.
        if (code < kLeast[follow] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            return false;
        }
        beyond = true;
        i += follow + 1;
    }
    return beyond;
}

uint32_t dosDateTime(time_t t) {
    struct tm local = {};
    if (localtime_r(&t, &local) == nullptr || local.tm_year < 80) {
        return (1u << 5 | 1u) << 16;  // 1980-01-01 00:00:00
    }
    // The DOS year field has 7 bits counted from tm_year 80, so tm_year 207 is the last year it
    // can hold. Later times are pinned to that year's last even second.
    if (local.tm_year > 207) {
        local = {};
        local.tm_year = 207;
        local.tm_mon = 11;
        local.tm_mday = 31;
        local.tm_hour = 23;
        local.tm_min = 59;
        local.tm_sec = 58;
    }
    uint32_t date =
        static_cast<uint32_t>((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    uint32_t time =
        static_cast<uint32_t>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    return date << 16 | time;
}

std::string localHeader(const Member& member) {
    std::string extra;
    // A zip64 local header always holds both sizes, and its 32-bit fields hold kLimit32 instead.
    // That keeps the header the same length when it is rewritten with the final sizes.
    if (member.zip64Local) {
        put16(extra, kExtraZip64);
        put16(extra, 16);
        put64(extra, member.size);
        put64(extra, member.compressedSize);
    }
    putTime(extra, member.modified);
    std::string out;
    put32(out, 0x04034b50);
    put16(out, member.zip64Local ? kNeedsZip64 : kNeedsBase);
    put16(out, flagsOf(member));
    put16(out, member.method);
    put32(out, dosDateTime(member.modified));
    put32(out, member.crc);
    put32(out, member.zip64Local ? kLimit32 : member.compressedSize);
    put32(out, member.zip64Local ? kLimit32 : member.size);
    put16(out, member.name.size());
    put16(out, extra.size());
    out += member.name;
    out += extra;
    return out;
}

std::string centralRecord(const Member& member, bool forceZip64) {
    // Each value goes into the zip64 extra only when it needs to, and always in the fixed order
    // size, compressed size, offset. Any value moved there has kLimit32 in its 32-bit field.
    bool bigSize = forceZip64 || member.size >= kLimit32;
    bool bigCompressed = forceZip64 || member.compressedSize >= kLimit32;
    bool bigOffset = forceZip64 || member.offset >= kLimit32;
    std::string extra;
    if (bigSize || bigCompressed || bigOffset) {
        std::string values;
        if (bigSize)
            put64(values, member.size);
        if (bigCompressed)
            put64(values, member.compressedSize);
        if (bigOffset)
            put64(values, member.offset);
        put16(extra, kExtraZip64);
        put16(extra, values.size());
        extra += values;
    }
    putTime(extra, member.modified);
    // putTime's id starts with byte 0x55, so an extra starting with 0x01 can only be the zip64
    // field.
    bool zip64 = !extra.empty() && extra[0] == static_cast<char>(kExtraZip64);
    // The Unix mode goes in the high 16 bits. Names ending in "/" also get the DOS directory bit
    // in the low bits.
    uint32_t external = member.unixMode << 16;
    if (!member.name.empty() && member.name.back() == '/') {
        external |= kDosDirectory;
    }
    std::string out;
    put32(out, 0x02014b50);
    put16(out, kMadeByUnix);
    // The version needed is raised when either this record or the member's local header uses
    // zip64.
    put16(out, zip64 || member.zip64Local ? kNeedsZip64 : kNeedsBase);
    put16(out, flagsOf(member));
    put16(out, member.method);
    put32(out, dosDateTime(member.modified));
    put32(out, member.crc);
    put32(out, bigCompressed ? kLimit32 : member.compressedSize);
    put32(out, bigSize ? kLimit32 : member.size);
    put16(out, member.name.size());
    put16(out, extra.size());
    put16(out, 0);  // comment
    put16(out, 0);  // disk
    put16(out, 0);  // internal attributes
    put32(out, external);
    put32(out, bigOffset ? kLimit32 : member.offset);
    out += member.name;
    out += extra;
    return out;
}

std::string endRecords(uint64_t entries, uint64_t centralOffset, uint64_t centralSize,
                       bool forceZip64) {
    bool manyEntries = forceZip64 || entries >= kLimit16;
    bool bigOffset = forceZip64 || centralOffset >= kLimit32;
    bool bigSize = forceZip64 || centralSize >= kLimit32;
    std::string out;
    // When any count, offset or size overflows, a zip64 end record and its locator come before the
    // classic end record. The classic fields then hold the limit values.
    if (manyEntries || bigOffset || bigSize) {
        // The zip64 end record begins right where the central directory ends, and the locator
        // points there.
        uint64_t zip64End = centralOffset + centralSize;
        put32(out, 0x06064b50);
        // The fields after the size are made-by 2, needed 2, two disk numbers 4 + 4, and four
        // 8-byte values, which makes 44.
        put64(out, 44);  // the record's size after this field
        put16(out, kMadeByUnix);
        put16(out, kNeedsZip64);
        put32(out, 0);  // this disk
        put32(out, 0);  // the disk of the central directory
        put64(out, entries);
        put64(out, entries);
        put64(out, centralSize);
        put64(out, centralOffset);
        put32(out, 0x07064b50);
        put32(out, 0);  // the disk of the zip64 end record
        put64(out, zip64End);
        put32(out, 1);  // disks in all
    }
    put32(out, 0x06054b50);
    // Both disk numbers are 0, since the archive is a single file.
    put16(out, 0);
    put16(out, 0);
    put16(out, manyEntries ? kLimit16 : entries);
    put16(out, manyEntries ? kLimit16 : entries);
    put32(out, bigSize ? kLimit32 : centralSize);
    put32(out, bigOffset ? kLimit32 : centralOffset);
    put16(out, 0);  // comment
    return out;
}

}  // namespace zipformat
