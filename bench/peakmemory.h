// The peak memory of a bench tool, which it reports with its figures.
#ifndef OVIX_BENCH_PEAKMEMORY_H
#define OVIX_BENCH_PEAKMEMORY_H

#include <fstream>
#include <string>

// The peak resident memory of this program image in KiB (VmHWM: unlike
// getrusage's maximum, it does not carry the parent's size across exec);
// -1 when it cannot be read.
inline long peakMemoryKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

#endif
