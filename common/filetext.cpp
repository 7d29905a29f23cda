/*
 * Reads small regular files whole, by path or by open descriptor, and refuses links and other
 * kinds. Replaces such files whole through PendingFile while keeping their mode and owner, and
 * adds two string helpers that shape paths and names for display.
 */
#include "filetext.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pendingfile.h"
#include "sysutil.h"

int readWholeFile(const std::string& path, std::string& content, struct stat* info) {
    content.clear();
    // O_NONBLOCK keeps a FIFO at path from blocking the open before readWholeFd rejects it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
        return errno;
    }
    return readWholeFd(fd.get(), content, info);
}

int readWholeFd(int fd, std::string& content, struct stat* info) {
    content.clear();
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        return errno;
    }
    if (!S_ISREG(st.st_mode)) {
        return EINVAL;
    }
    char buffer[65536];
    for (ssize_t n; (n = readSome(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            return errno;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    if (info != nullptr) {
        *info = st;
    }
    return 0;
}

// The current content is read only to check the file and to take its mode, owner and group.
int replaceWholeFile(const std::string& path, const std::string& content) {
    std::string current;
    struct stat st;
    int error = readWholeFile(path, current, &st);
    if (error != 0) {
        return error;
    }
    PendingFile file;
    if (!file.open(path, st.st_mode & 07777)) {
        return file.error();
    }
    // The owner first: changing it clears set-id bits, which the mode then
    // puts back.
    if (::fchown(file.fd(), st.st_uid, st.st_gid) != 0 ||
        ::fchmod(file.fd(), st.st_mode & 07777) != 0) {
        return errno;
    }
    return file.commit(content) ? 0 : file.error();
}

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

// Bytes from 0x80 up pass unchanged, so UTF-8 stays readable; an a, a line feed and a b become
// a\x0Ab.
std::string visibleName(const std::string& name) {
    std::string shown;
    for (char c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            static const char kHex[] = "0123456789ABCDEF";
            shown += "\\x";
            shown += kHex[u >> 4];
            shown += kHex[u & 0xf];
        } else {
            shown += c;
        }
    }
    return shown;
}
