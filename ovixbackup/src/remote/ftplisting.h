// Pure readers of the folder listings an FTP server sends over a data
// connection: the Unix "ls -l" form of LIST (vsftpd, pure-ftpd, ProFTPD and
// most others) and, through ftpreply's line reader, MLSD. Both become the
// same RemoteEntry, so the mirror compares a local file with either.
#ifndef OVIXBACKUP_FTPLISTING_H
#define OVIXBACKUP_FTPLISTING_H

#include <ctime>
#include <string>
#include <vector>

#include "ftpreply.h"

// One entry of a remote folder as a listing tells it.
struct RemoteEntry {
    enum class Kind { File, Folder, Other };
    std::string name;
    Kind kind = Kind::Other;
    long long size = -1;  // -1: not told
    time_t time = 0;      // 0: not told
    // How long after time the entry may have been changed: 0 for a time to
    // the second or minute, a day less a second for LIST's date-only form.
    long timeSpan = 0;
};

// One line of a Unix LIST, such as
//   "-rw-r--r--    1 1000  1000   4096 Dec 13 12:00 index.html"
//   "drwxr-xr-x    2 ftp   ftp    4096 Jan  2  2024 old folder"
// (the owner or the group may be missing). The time is read as UTC: it is
// the server's clock, whose difference the mirror measures; a date with a
// time of day but no year is given the year that puts it at most a day
// after now. A link's name stops before " -> ". False for a line that is
// not understood ("total 8" among them) or a name that could not be a
// single entry.
bool parseListLine(const std::string& line, time_t now, RemoteEntry& entry);

// The entry of an MLSD line's facts.
RemoteEntry entryOfMlsd(const MlsdEntry& mlsd);

// The lines of a listing's text (CRLF or LF ends), without their ends.
std::vector<std::string> listingLines(const std::string& text);

// Sorts the lines of a LIST answer by their first character: "-" files,
// "d" folders, "l" links; other lines (such as "total") are dropped. Lines
// are appended whole, in listing order.
void separateDirAndFiles(const std::vector<std::string>& list, std::vector<std::string>& dirList,
                         std::vector<std::string>& fileList,
                         std::vector<std::string>& softLinkList);

// The names of the regular files of a LIST answer, leaving out names that
// could not be a single entry.
std::vector<std::string> listedFileNames(const std::string& listing);

#endif
