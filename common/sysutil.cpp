/*
 * Wraps raw descriptor and file system calls so callers get whole results. UniqueFd closes what it
 * owns; writeAll, readSome and waitReady retry after EINTR and short writes. LineReader keeps one
 * growing buffer with a start offset. Its next() scans that buffer for a line feed and calls
 * fill() only when no complete line is left. fill() drops the consumed prefix before each read.
 * readFirstLine and readTextLines build a LineReader and map its results to their own returns.
 */
#include "sysutil.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <utility>
#include <vector>

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        reset(other.release());
    }
    return *this;
}

int UniqueFd::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void UniqueFd::reset(int fd) {
    if (fd_ >= 0) {
        // Retrying close on EINTR is wrong on Linux: the descriptor is gone.
        ::close(fd_);
    }
    fd_ = fd;
}

// Loops until every byte is out: a short write advances p and shrinks size, and EINTR retries. Any
// other error returns false with errno set by write.
bool writeAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool writeAll(int fd, const std::string& data) {
    return writeAll(fd, data.data(), data.size());
}

// The deadline is fixed once, so a retry after a signal polls only for what remains. With 500 ms
// and a signal at 200 ms, the second poll gets about 300 ms. A negative timeoutMs returns false
// without polling.
bool waitReady(int fd, short events, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() < 0) {
            return false;
        }
        struct pollfd p = {fd, events, 0};
        int n = ::poll(&p, 1, static_cast<int>(left.count()));
        if (n > 0) {
            return true;
        }
        if (n == 0 || errno != EINTR) {
            return false;
        }
    }
}

ssize_t readSome(int fd, void* buffer, std::size_t size) {
    for (;;) {
        ssize_t n = ::read(fd, buffer, size);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

LineReader::LineReader(const std::string& path, std::size_t maxLength)
    : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), maxLength_(maxLength) {}

LineReader::LineReader(UniqueFd fd, std::size_t maxLength)
    : fd_(std::move(fd)), maxLength_(maxLength) {}

// Afterwards start_ is 0. Returns false both on a read error (failed_) and at end of file (eof_);
// next() tells them apart through failed_.
bool LineReader::fill() {
    if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    char chunk[16384];
    ssize_t n = readSome(fd_.get(), chunk, sizeof chunk);
    if (n < 0) {
        failed_ = true;
        return false;
    }
    if (n == 0) {
        eof_ = true;
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

// scanned is where the search resumes, so searched bytes are not searched again. Example: "ab\ncd"
// with start_ 3 sets scanned to 2; fill() leaves "cd" and appends "e\n"; the search from 2 yields
// "cde".
LineReader::Result LineReader::next(std::string& line) {
    line.clear();
    if (!fd_.valid() || failed_) {
        return Result::Error;
    }
    std::size_t scanned = start_;
    for (;;) {
        std::size_t nl = buffer_.find('\n', scanned);
        if (nl != std::string::npos) {
            if (nl - start_ > maxLength_) {
                failed_ = true;
                return Result::TooLong;
            }
            line.assign(buffer_, start_, nl - start_);
            start_ = nl + 1;
            return Result::Line;
        }
        // Checked before reading more, so a line with no feed keeps the buffer near maxLength_
        // plus one chunk; failed_ then makes later calls return Error.
        if (buffer_.size() - start_ > maxLength_) {
            failed_ = true;
            return Result::TooLong;
        }
        // An unterminated tail is one last Line; after it, and for an empty file, every call
        // returns End.
        if (eof_) {
            if (buffer_.size() == start_) {
                return Result::End;
            }
            line.assign(buffer_, start_, std::string::npos);
            start_ = buffer_.size();
            return Result::Line;
        }
        scanned = buffer_.size() - start_;
        if (!fill() && failed_) {
            return Result::Error;
        }
        // fill() moved the unread text to the front of the buffer.
    }
}

LineReader::Result readFirstLine(const std::string& path, std::string& line) {
    LineReader reader(path);
    if (!reader.isOpen()) {
        line.clear();
        return LineReader::Result::Error;
    }
    return reader.next(line);
}

// O_NOFOLLOW makes open fail on a symbolic link, and LOCK_NB returns at once instead of waiting.
// lock is assigned only on success; on failure the new descriptor closes.
int lockFile(const std::string& path, UniqueFd& lock) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        return errno;
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return errno == EWOULDBLOCK ? EWOULDBLOCK : errno;
        }
    }
    lock = std::move(fd);
    return 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool pathExists(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

// Calls mkdir on each prefix before a slash, then on the whole path, ignoring EEXIST. Example:
// "/a/b" tries "/a" then "/a/b". Starting the search at 1 avoids an empty prefix.
bool makeDirectories(const std::string& path, mode_t mode) {
    if (path.empty()) {
        return false;
    }
    for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
        std::string prefix = path.substr(0, slash);
        if (::mkdir(prefix.c_str(), mode) != 0 && errno != EEXIST) {
            return false;
        }
        if (slash == std::string::npos) {
            break;
        }
    }
    return isDirectory(path);
}

bool readTextLines(const std::string& path, std::vector<std::string>& lines) {
    return readTextLines(UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), lines);
}

bool readTextLines(UniqueFd fd, std::vector<std::string>& lines) {
    lines.clear();
    LineReader reader(std::move(fd));
    if (!reader.isOpen()) {
        return false;
    }
    std::string line;
    for (;;) {
        switch (reader.next(line)) {
            case LineReader::Result::Line:
                lines.push_back(line);
                break;
            case LineReader::Result::End:
                return true;
            default:
                return false;
        }
    }
}
