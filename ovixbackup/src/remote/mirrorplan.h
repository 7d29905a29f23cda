// The pure part of a remote mirror, whatever the target: which local
// entries are sent (the walk, through the link-proof walker) and whether a
// file's remote copy is out of date.
#ifndef OVIXBACKUP_MIRRORPLAN_H
#define OVIXBACKUP_MIRRORPLAN_H

#include <ctime>
#include <string>
#include <vector>

#include "copyfilter.h"
#include "safetree.h"
#include "reporter.h"

// What the mirror knows of one local file and of its remote copy.
struct MirrorFacts {
    long long localSize = 0;
    time_t localTime = 0;
    bool remoteSizeKnown = false;  // false: missing on the server, or no size had
    long long remoteSize = 0;
    time_t remoteTime = 0;  // 0: no time had
    // How long after remoteTime the copy may have been written (a listing
    // that tells only the day).
    long remoteTimeSpan = 0;
};

// Whether a file is sent: when the server has no copy, an empty copy or no
// time for it, when the sizes differ, or when the local file is at least one
// minute newer than the latest the copy may have been written, once the
// clocks' difference timeDiffMins (local minus remote) is allowed for.
bool mirrorNeedsUpload(const MirrorFacts& facts, int timeDiffMins);

// The entries of a local tree a mirror sends, relative to its root ("/a",
// "/a/b.html"), parents before their content.
struct LocalTree {
    std::vector<std::string> folders;
    std::vector<std::string> files;
    long long failures = 0;  // entries that could not be read
};

// Opens the folder path as root and walks it (never through a link) into
// tree, leaving out what filter says. A link ("Link not sent to the FTP
// server: ") and a name with control characters ("Name not sent to the FTP
// server: ") are told as warnings, an entry that cannot be read as a
// failure ("Cannot Open Stream with <path>/<entry>: <reason>"); reporter may
// be null. False, with "Cannot Open Stream with <path>" told, when path
// cannot be opened as a folder.
bool listLocalTree(const std::string& path, const CopyFilter& filter, Reporter* reporter,
                   UniqueFd& root, LocalTree& tree);

#endif
