#include "remotebackup.h"

#include "ftpsettings.h"

std::unique_ptr<RemoteTarget> makeRemoteTarget(const RunSettings& settings, Reporter& reporter,
                                               bool trace) {
    return std::make_unique<FtpTarget>(ftpTargetSettings(settings, trace), &reporter);
}

bool mirrorToRemote(RemoteTarget& target, Reporter& reporter, const CopyFilter& filter,
                    const std::vector<MirrorFolder>& folders, const std::string& what,
                    const char* noConnection) {
    if (!target.connect()) {
        reporter.failure(noConnection);
        target.reportFailure(Severity::Failure);
        return false;
    }
    MirrorStats total;
    for (const MirrorFolder& folder : folders) {
        const MirrorStats stats = target.mirror(folder, filter);
        total.filesSent += stats.filesSent;
        total.filesUnchanged += stats.filesUnchanged;
        total.failed += stats.failed;
    }
    // Files the server did not take are told here alone.
    reporter.log(what + " mirrored: " + std::to_string(total.filesSent) + " files sent, " +
                     std::to_string(total.filesUnchanged) + " unchanged, " +
                     std::to_string(total.failed) + " failed",
                 total.failed > 0 ? Severity::Failure : Severity::Info);
    return total.failed == 0;
}
