#include "metrics.h"

#include <sys/stat.h>

#include <cerrno>

#include "pendingfile.h"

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
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return ENOENT;
    }
    // The collector reads only names ending in ".prom": the temporary file
    // is never read half written.
    PendingFile file;
    if (!file.open(folder + "/" METRICS_FILE, kMetricsMode) ||
        !file.commit(formatMetrics(record))) {
        return file.error() != 0 ? file.error() : EIO;
    }
    return 0;
}
