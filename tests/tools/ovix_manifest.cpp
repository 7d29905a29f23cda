// Test tool: "write <set root>" writes the set's manifest as a backup run
// does at its end; "check <set root> <folder>..." checks the folders against
// it as the restore does and prints one line per file that is not as listed.
// Exit status 0 when written or verified, 2 without a manifest, 1 otherwise.
#include <iostream>
#include <string>
#include <vector>

#include "fileops.h"
#include "filetext.h"
#include "manifest.h"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 2 && args[0] == "write") {
        std::string failed;
        const int error = writeManifest(args[1], failed);
        if (error != 0) {
            std::cout << visibleName(failed) << ": " << errorText(error) << "\n";
            return 1;
        }
        return 0;
    }
    if (args.size() >= 3 && args[0] == "check") {
        std::vector<ManifestProblem> problems;
        std::string reason;
        switch (checkManifest(args[1], {args.begin() + 2, args.end()}, problems, reason)) {
            case ManifestCheck::Verified:
                return 0;
            case ManifestCheck::NoManifest:
                return 2;
            case ManifestCheck::Unreadable:
                std::cout << MSG_MANIFEST_UNREADABLE << reason << "\n";
                return 1;
            case ManifestCheck::Damaged:
                for (const ManifestProblem& problem : problems) {
                    std::cout << problem.what << visibleName(problem.path) << "\n";
                }
                return 1;
        }
    }
    std::cerr << "usage: ovix_manifest write <set root> | check <set root> <folder>...\n";
    return 64;
}
