// The zip archive of a backup set, as a remote backup sends it: every member
// path begins with the set folder's name and "/".
#ifndef OVIXBACKUP_SETARCHIVE_H
#define OVIXBACKUP_SETARCHIVE_H

#include <string>

// Archives the folder setName of location into the new file archivePath
// (which must not exist; it is created without following a link). Returns 0,
// or an errno value with error holding what went wrong; on failure no
// archive is left behind.
int archiveBackupSet(const std::string& location, const std::string& setName,
                     const std::string& archivePath, std::string& error);

#endif
