#include "metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sysutil.h"

namespace {

// The exporter runs as a user of its own and must read the file.
constexpr mode_t kMetricsMode = 0644;

// A label value as the format quotes it.
std::string labelValue(const std::string& value) {
    std::string text;
    for (char c : value) {
        if (c == '\\' || c == '"') {
            text += '\\';
            text += c;
        } else if (c == '\n') {
            text += "\\n";
        } else {
            text += c;
        }
    }
    return text;
}

void addGauge(std::string& text, const char* name, const char* help, const std::string& labels,
              long long value) {
    text += std::string("# HELP ") + name + " " + help + "\n";
    text += std::string("# TYPE ") + name + " gauge\n";
    text += std::string(name) + labels + " " + std::to_string(value) + "\n";
}

}  // namespace

std::string formatMetrics(const RunRecord& record) {
    const std::string labels = "{target=\"" + labelValue(record.target) + "\"}";
    const long long duration =
        record.ended >= record.started ? static_cast<long long>(record.ended - record.started) : 0;
    std::string text;
    addGauge(text, "ovixbackup_last_run_success",
             "Whether the last backup run succeeded (1) or failed (0).", labels,
             record.result == RunResult::Failure ? 0 : 1);
    addGauge(text, "ovixbackup_last_run_timestamp_seconds",
             "When the last backup run ended, in seconds since the epoch.", labels,
             static_cast<long long>(record.ended));
    addGauge(text, "ovixbackup_last_success_timestamp_seconds",
             "When the last successful backup run ended, in seconds since the epoch; 0 when none.",
             labels, static_cast<long long>(record.lastSuccess));
    addGauge(text, "ovixbackup_last_run_duration_seconds",
             "How long the last backup run took.", labels, duration);
    addGauge(text, "ovixbackup_last_set_size_bytes", "Size of the backup set the last run made.",
             labels, record.setSize);
    addGauge(text, "ovixbackup_roles_failed", "Number of roles that failed in the last run.",
             labels, static_cast<long long>(record.failedRoles.size()));
    return text;
}

int writeMetrics(const std::string& folder, const RunRecord& record) {
    // The folder is opened once and everything after happens through it:
    // its owner (the exporter's user, on some servers) could otherwise swap
    // it for a link between a check and the write.
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) {
        return errno == ENOTDIR ? ENOENT : errno;
    }
    // The collector reads only names ending in ".prom": the temporary file
    // is never read half written. A leftover of a killed run of ours may
    // hold the name; a link or anything else in its place is removed, never
    // followed.
    const std::string temp = METRICS_FILE ".tmp" + std::to_string(::getpid());
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd file(::openat(dir.get(), temp.c_str(), flags, kMetricsMode));
    if (!file.valid() && errno == EEXIST && ::unlinkat(dir.get(), temp.c_str(), 0) == 0) {
        file.reset(::openat(dir.get(), temp.c_str(), flags, kMetricsMode));
    }
    if (!file.valid()) {
        return errno;
    }
    int error = 0;
    if (::fchmod(file.get(), kMetricsMode) != 0 || !writeAll(file.get(), formatMetrics(record)) ||
        ::fsync(file.get()) != 0 ||
        ::renameat(dir.get(), temp.c_str(), dir.get(), METRICS_FILE) != 0) {
        error = errno != 0 ? errno : EIO;
        ::unlinkat(dir.get(), temp.c_str(), 0);
    }
    return error;
}
