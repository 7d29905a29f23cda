// The files of the backup set the restore is handed. Whoever could write the
// backup location, or the FTP server a set came back from, shaped the set:
// every file and folder of it is reached beneath the set folder (as the
// administrator named it) without following a link anywhere on the way.
#ifndef KESTRUN_SETFILES_H
#define KESTRUN_SETFILES_H

#include <sys/stat.h>

#include <string>
#include <vector>

#include "sysutil.h"

// Opens the regular file rel (a set path such as "web/domains/WebDomains")
// of the set in setFolder for reading. Returns 0, ELOOP (or ENOTDIR) when a
// link is on the way, EINVAL for anything but a regular file, or the errno
// value of the failure. st (when given) receives its status.
int openSetFile(const std::string& setFolder, const std::string& rel, UniqueFd& fd,
                struct stat* st = nullptr);

// Opens the folder rel of the set in setFolder the same way.
int openSetFolder(const std::string& setFolder, const std::string& rel, UniqueFd& fd);

// Every line of the set's file rel (see readTextLines); false when it cannot
// be opened or read, or a line is longer than the suite's cap.
bool readSetLines(const std::string& setFolder, const std::string& rel,
                  std::vector<std::string>& lines);

// The whole of the set's file rel; 0 or the errno value (see openSetFile).
// st (when given) receives its status.
int readSetFile(const std::string& setFolder, const std::string& rel, std::string& content,
                struct stat* st = nullptr);

// The first line of the set's file rel (see readFirstLine).
LineReader::Result readSetFirstLine(const std::string& setFolder, const std::string& rel,
                                    std::string& line);

#endif
