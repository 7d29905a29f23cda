// Runs the web role's webspace copy once, as a backup run does: refreshes
// the copy in DESTINATION (an existing folder) from SOURCE, top-level dot
// entries left out, optional folder (-d NAME) and file (-f ENDING) filters.
// Prints what it did, the time it took and the peak memory of the process,
// one "name=value" a line, for bench/webspace_copy.py.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "foldercopy.h"
#include "peakmemory.h"
#include "sysutil.h"

int main(int argc, char** argv) {
    CopyFilter filter;
    filter.skipTopDotEntries = true;
    int opt;
    while ((opt = getopt(argc, argv, "d:f:")) != -1) {
        if (opt == 'd') {
            filter.dirFilter.push_back(optarg);
        } else if (opt == 'f') {
            filter.fileFilter.push_back(optarg);
        } else {
            return 2;
        }
    }
    if (argc - optind != 2) {
        std::fprintf(stderr, "usage: %s [-d folder] [-f ending] SOURCE DESTINATION\n", argv[0]);
        return 2;
    }
    UniqueFd destination(::open(argv[optind + 1], O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!destination.valid()) {
        std::perror(argv[optind + 1]);
        return 1;
    }
    CopyStats stats;
    auto start = std::chrono::steady_clock::now();
    int error = refreshFolderCopy(argv[optind], destination.get(), filter, stats,
                                  [](CopyProblem, const std::string& path, int problem) {
                                      std::fprintf(stderr, "not copied: %s (%s)\n", path.c_str(),
                                                   std::strerror(problem));
                                  });
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (error != 0) {
        std::fprintf(stderr, "%s: %s\n", argv[optind], std::strerror(error));
        return 1;
    }
    std::printf(
        "seconds=%.3f\nfiles_copied=%lld\nfiles_unchanged=%lld\nbytes_copied=%lld\n"
        "problems=%lld\npeak_rss_kib=%ld\n",
        seconds, stats.filesCopied, stats.filesUnchanged, stats.bytesCopied,
        stats.vanished + stats.failed + stats.special, peakMemoryKiB());
    return stats.failed > 0 ? 1 : 0;
}
