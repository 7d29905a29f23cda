// Small text files of the live system (the web server's configuration, the
// password files, lists of users) read whole without following a link, and
// replaced whole, keeping their mode and owner, so that a reader never sees
// them half written; and the path text helpers that go with them.
#ifndef OVIX_COMMON_FILETEXT_H
#define OVIX_COMMON_FILETEXT_H

#include <sys/stat.h>

#include <string>

// Reads the regular file at path, reached without a link, into content;
// info (when given) receives its status. Returns 0, ELOOP for a link, EINVAL
// for anything but a regular file, or the errno value of the failure.
int readWholeFile(const std::string& path, std::string& content, struct stat* info = nullptr);
// The same for the open file fd, from its current offset.
int readWholeFd(int fd, std::string& content, struct stat* info = nullptr);

// Replaces the regular file at path with content: written beside it with
// its mode and owner, flushed, and renamed over it. Returns 0 or the errno
// value of the failure (path untouched then).
int replaceWholeFile(const std::string& path, const std::string& content);

// name as it can be shown on a terminal and in a log: control characters
// (a line feed, an escape) written as \xNN in upper-case hex.
std::string visibleName(const std::string& name);

// path without trailing "/" ("/" itself stays).
std::string withoutTrailingSlashes(std::string path);

#endif
