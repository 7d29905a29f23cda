// The one layer over raw system calls: descriptors that close themselves,
// reads and writes that survive EINTR and short transfers, bounded line
// reading.
#ifndef OVIX_COMMON_SYSUTIL_H
#define OVIX_COMMON_SYSUTIL_H

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

// Longest line any reader of the suite accepts. Files are small; the cap only
// keeps a runaway file from taking all memory.
constexpr std::size_t kMaxLineLength = 1024 * 1024;

// Owns a file descriptor and closes it when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Gives up ownership without closing.
    int release();
    // Closes the descriptor held (if any) and takes fd instead.
    void reset(int fd = -1);

private:
    int fd_ = -1;
};

// Writes all of data; false on any error (errno is set).
bool writeAll(int fd, const void* data, std::size_t size);
bool writeAll(int fd, const std::string& data);

// Waits until fd is ready for events (poll's POLLIN, POLLOUT) or timeoutMs
// passes; a signal does not cut the wait short. False on time-out or error.
bool waitReady(int fd, short events, int timeoutMs);

// Reads up to size bytes, retrying on EINTR; returns what read(2) returns.
ssize_t readSome(int fd, void* buffer, std::size_t size);

// Reads a text file line by line. A line is returned without its line feed
// (a carriage return before it is kept); the last line counts even without a
// line feed. Lines longer than the limit are reported, never cut silently.
class LineReader {
public:
    enum class Result { Line, End, TooLong, Error };

    explicit LineReader(const std::string& path, std::size_t maxLength = kMaxLineLength);
    // Reads the file open on fd, which it takes over.
    explicit LineReader(UniqueFd fd, std::size_t maxLength = kMaxLineLength);
    bool isOpen() const { return fd_.valid(); }
    Result next(std::string& line);

private:
    bool fill();

    UniqueFd fd_;
    std::size_t maxLength_;
    std::string buffer_;
    std::size_t start_ = 0;
    bool eof_ = false;
    bool failed_ = false;
};

// Reads every line of a text file (without line ends) into lines. False when
// it cannot be opened or read, or a line is longer than the suite's cap.
bool readTextLines(const std::string& path, std::vector<std::string>& lines);
// The same for the file open on fd (taken over; false when it is invalid).
bool readTextLines(UniqueFd fd, std::vector<std::string>& lines);

// Calls look(buffer) (a getpwnam_r-style lookup returning 0 or an errno
// value) with a buffer that grows while the answer is ERANGE, up to 16 MiB.
// Returns look's last answer; a record found points into buffer.
template <typename Look>
int lookUpGrowing(std::vector<char>& buffer, Look look) {
    buffer.resize(4096);
    for (;;) {
        const int error = look(buffer);
        if (error != ERANGE || buffer.size() >= (1u << 24)) {
            return error;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Reads the first line of a file. Returns Line, End (empty file), TooLong or
// Error (also when the file cannot be opened).
LineReader::Result readFirstLine(const std::string& path, std::string& line);

// Takes an exclusive lock (flock) on the file at path, creating it (mode
// 0600) when missing; the file is never replaced or removed, so every taker
// locks the same file. Returns 0 with lock holding the descriptor (the lock
// lasts while it, or a copy made by fork, stays open), EWOULDBLOCK when
// another holds the lock, or the errno value of the failure.
int lockFile(const std::string& path, UniqueFd& lock);

// True when path names an existing folder (following links).
bool isDirectory(const std::string& path);

// Creates path and any missing parent folders with mode (as mkdir -p
// would). True when path is a folder afterwards.
bool makeDirectories(const std::string& path, mode_t mode);

// True when path exists, whatever it is.
bool pathExists(const std::string& path);

#endif
