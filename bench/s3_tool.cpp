// Drives the object-store target for bench/s3_mirror.py:
//   s3_tool mirror FOLDER   mirrors FOLDER under <prefix>webspace/
//   s3_tool upload FILE     stores FILE as <prefix><its name> (multipart)
// The store comes from the environment: OVIX_BENCH_S3_ENDPOINT, _REGION,
// _BUCKET, _PREFIX, _ACCESS_KEY and _SECRET_KEY (never the command line).
// Prints one line: files sent, unchanged, failed and requests made.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "s3target.h"

namespace {

std::string setting(const char* name, const char* fallback = "") {
    const char* value = std::getenv(name);
    return value != nullptr ? value : fallback;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: s3_tool mirror|upload PATH\n");
        return 2;
    }
    S3TargetSettings settings;
    settings.client.endpoint = setting("OVIX_BENCH_S3_ENDPOINT");
    settings.client.region = setting("OVIX_BENCH_S3_REGION", "us-east-1");
    settings.client.bucket = setting("OVIX_BENCH_S3_BUCKET");
    settings.client.accessKey = setting("OVIX_BENCH_S3_ACCESS_KEY");
    settings.client.secretKey = setting("OVIX_BENCH_S3_SECRET_KEY");
    settings.prefix = setting("OVIX_BENCH_S3_PREFIX");
    S3Target target(settings, nullptr);
    if (!target.connect()) {
        std::fprintf(stderr, "object store not reached: %s\n", target.s3().lastError().c_str());
        return 1;
    }
    const std::string mode = argv[1];
    const std::string path = argv[2];
    MirrorStats stats;
    if (mode == "mirror") {
        stats = target.mirror({path, "/webspace"}, CopyFilter());
    } else if (!target.storeArchive(path, path.substr(path.rfind('/') + 1), true)) {
        std::fprintf(stderr, "upload failed: %s\n", target.s3().lastError().c_str());
        stats.failed = 1;
    }
    std::printf("RESULT sent=%lld unchanged=%lld failed=%lld requests=%ld\n", stats.filesSent,
                stats.filesUnchanged, stats.failed, target.requestsSent());
    return stats.failed == 0 ? 0 : 1;
}
