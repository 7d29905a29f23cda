/*
 * Opens and reads the files and folders of a backup set by opening the set folder itself, then
 * opening the relative path beneath that descriptor with openBeneath. openSetFile is the gate for
 * every reader here, because it also checks that the result is a regular file. readSetLines,
 * readSetFile and readSetFirstLine each clear their output before opening, so a failure leaves it
 * empty.
 */
#include "setfiles.h"

#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "filetext.h"
#include "safetree.h"

namespace {

// The set folder is opened afresh on each call and closed on return; only the descriptor of rel
// outlives it.
int openBelowSet(const std::string& setFolder, const std::string& rel, int flags, UniqueFd& fd) {
    UniqueFd root;
    if (int error = openFolder(setFolder, root); error != 0) {
        return error;
    }
    return openBeneath(root.get(), rel, flags, fd);
}

}  // namespace

int openSetFile(const std::string& setFolder, const std::string& rel, UniqueFd& fd,
                struct stat* st) {
    // Never blocking: a pipe in a file's place is no file.
    if (int error = openBelowSet(setFolder, rel, O_RDONLY | O_NONBLOCK, fd); error != 0) {
        return error;
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        const int error = errno;
        // Resetting on each failure means the caller's fd never keeps a file that was refused.
        fd.reset();
        return error;
    }
    if (!S_ISREG(info.st_mode)) {
        fd.reset();
        return EINVAL;
    }
    if (st != nullptr) {
        *st = info;
    }
    return 0;
}

int openSetFolder(const std::string& setFolder, const std::string& rel, UniqueFd& fd) {
    return openBelowSet(setFolder, rel, O_RDONLY | O_DIRECTORY, fd);
}

bool readSetLines(const std::string& setFolder, const std::string& rel,
                  std::vector<std::string>& lines) {
    UniqueFd fd;
    lines.clear();
    return openSetFile(setFolder, rel, fd) == 0 && readTextLines(std::move(fd), lines);
}

int readSetFile(const std::string& setFolder, const std::string& rel, std::string& content,
                struct stat* st) {
    UniqueFd fd;
    content.clear();
    if (int error = openSetFile(setFolder, rel, fd); error != 0) {
        return error;
    }
    return readWholeFd(fd.get(), content, st);
}

LineReader::Result readSetFirstLine(const std::string& setFolder, const std::string& rel,
                                    std::string& line) {
    UniqueFd fd;
    line.clear();
    if (openSetFile(setFolder, rel, fd) != 0) {
        return LineReader::Result::Error;
    }
    return LineReader(std::move(fd)).next(line);
}
