// Runs the mail role's copy of the mail store once, as a backup run does:
// refreshes, in MAILSPACE (an existing folder), the copy of each domain
// folder of STORE (the domains given, else every folder of STORE), with the
// filter of the mail server kind (-k qmail, postfix or sendmail; default
// postfix). Prints what it did, the time it took and the peak memory of the
// process, one "name=value" a line, for bench/mail_copy.py.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "backupmailserver.h"
#include "fileops.h"
#include "peakmemory.h"
#include "reporter.h"
#include "sysutil.h"

int main(int argc, char** argv) {
    std::string kind = "postfix";
    int opt;
    while ((opt = getopt(argc, argv, "k:")) != -1) {
        if (opt != 'k') {
            return 2;
        }
        kind = optarg;
    }
    if (argc - optind < 2) {
        std::fprintf(stderr, "usage: %s [-k qmail|postfix|sendmail] STORE MAILSPACE [DOMAIN...]\n",
                     argv[0]);
        return 2;
    }
    const std::string store = argv[optind];
    UniqueFd mailspace(::open(argv[optind + 1], O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!mailspace.valid()) {
        std::perror(argv[optind + 1]);
        return 1;
    }
    std::vector<std::string> domains(argv + optind + 2, argv + argc);
    if (domains.empty()) {
        UniqueFd root(::open(store.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!root.valid() || listFolderAt(root.get(), domains) != 0) {
            std::perror(store.c_str());
            return 1;
        }
    }
    // Problems go where the daemon's log would be: standard error.
    Reporter reporter(std::cerr);
    CopyStats stats;
    auto start = std::chrono::steady_clock::now();
    long long failed = 0;
    const std::vector<std::string> copied = mailStoreDomains(store, domains, reporter, failed);
    failed += refreshMailCopy(store, mailspace.get(), copied, mailCopyFilter(mailKindOf(kind)),
                              reporter, stats);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "seconds=%.3f\ndomains=%zu\nfiles_copied=%lld\nfiles_unchanged=%lld\nbytes_copied=%lld\n"
        "vanished=%lld\nnot_copied=%lld\npeak_rss_kib=%ld\n",
        seconds, copied.size(), stats.filesCopied, stats.filesUnchanged, stats.bytesCopied,
        stats.vanished, failed, peakMemoryKiB());
    return failed > 0 ? 1 : 0;
}
