// The zip archive of a backup set, as a remote backup sends it: every member
// path begins with the set folder's name and "/".
#ifndef OVIXBACKUP_SETARCHIVE_H
#define OVIXBACKUP_SETARCHIVE_H

#include <string>

// Archives the folder setName of location into the new file archivePath
// (which must not exist; it is created without following a link). Returns 0,
// or an errno value with error holding what went wrong; on failure no
// archive is left behind.
//
// Files are deflated in blocks of 1 MiB by one worker per core, each block
// primed with the 32 KiB before it, while this thread reads ahead and writes
// finished blocks in order. Memory is bounded by the blocks in flight
// (twice the workers plus two, and the one being read; each holds its
// input, its output and a dictionary: about 2.1 MiB), the workers' deflate
// states (about 270 KiB each) and a 256 KiB output buffer, whatever the file
// sizes: about 15 MiB on two cores, plus the walk's entry and the central
// directory record of each member. Symbolic links are stored as links and
// never followed; sockets, pipes and devices are left out. A file
// that changes while it is read is archived with the bytes actually read, at
// most the size it had when opened, its CRC and sizes those of these bytes.
// Members and the archive get zip64 fields past 4 GiB.
int archiveBackupSet(const std::string& location, const std::string& setName,
                     const std::string& archivePath, std::string& error);

// For tests: writes every member and the end of the archive with zip64
// fields, as an archive past 4 GiB has them.
void setArchiveForceZip64(bool force);

#endif
