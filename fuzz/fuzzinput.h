// What every fuzz target shares: the input as text, cut into lines, and
// the check that stops a run with the broken rule's text.
//
// Many targets take their arguments from the input's first line (fields
// separated by tabs) and the file or answer from the rest, so that a seed
// is a real file with one line of arguments above it.
#ifndef OVIX_FUZZ_FUZZINPUT_H
#define OVIX_FUZZ_FUZZINPUT_H

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sysutil.h"

#define FUZZ_CHECK(condition)                                                            \
    do {                                                                                 \
        if (!(condition)) {                                                              \
            std::fprintf(stderr, "%s:%d: broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                \
        }                                                                                \
    } while (0)

namespace fuzz {

// A file in memory holding bytes, for the readers that take a path or a
// descriptor; valid() is false when it could not be made.
class MemoryFile {
public:
    explicit MemoryFile(const std::string& bytes) : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
        if (fd_.valid() && !bytes.empty() &&
            ::write(fd_.get(), bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
            fd_.reset();
        }
        if (fd_.valid()) {
            ::lseek(fd_.get(), 0, SEEK_SET);
        }
    }
    bool valid() const { return fd_.valid(); }
    int fd() const { return fd_.get(); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(fd_.get()); }

private:
    UniqueFd fd_;
};

inline std::string text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

// The lines of text without their line feeds; text after the last line
// feed is a last line.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// The input cut into its first line (the arguments, split at tabs) and the
// rest.
struct Split {
    std::vector<std::string> args;
    std::string body;

    explicit Split(const std::string& input) {
        std::size_t lineFeed = input.find('\n');
        std::string first = input.substr(0, lineFeed);
        body = lineFeed == std::string::npos ? std::string() : input.substr(lineFeed + 1);
        std::size_t start = 0;
        for (;;) {
            std::size_t tab = first.find('\t', start);
            args.push_back(first.substr(start, tab == std::string::npos ? tab : tab - start));
            if (tab == std::string::npos) {
                break;
            }
            start = tab + 1;
        }
    }

    // Argument i, or fallback when the first line has fewer.
    std::string arg(std::size_t i, const std::string& fallback = std::string()) const {
        return i < args.size() ? args[i] : fallback;
    }
};

}  // namespace fuzz

#endif
