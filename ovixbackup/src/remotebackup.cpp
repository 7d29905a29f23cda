/*
 * Builds the remote target a run's settings choose and runs the mirror step over it. An S3 target
 * gets the run's store settings plus the panel's stall time and abandoned-upload age; a Local
 * target gets none (nullptr). mirrorToRemote connects first, mirrors each folder and sums their
 * statistics into one log line.
 */
#include "remotebackup.h"

#include "ftpsettings.h"
#include "s3target.h"
#include "runsettings.h"

S3TargetSettings s3TargetSettings(const RunSettings& settings, bool trace) {
    S3TargetSettings s3;
    s3.client.endpoint = settings.s3Endpoint;
    s3.client.region = settings.s3Region;
    s3.client.bucket = settings.s3Bucket;
    s3.client.accessKey = settings.s3AccessKey;
    s3.client.secretKey = settings.s3SecretKey;
    s3.client.trace = trace;
    // The panel's stall time serves every remote target alike.
    s3.client.stallMs = ftpStallMs();
    s3.prefix = settings.s3Prefix;
    // The panel may shorten the age at which an unfinished upload is
    // taken for abandoned (a day).
    s3.abandonedUploadSeconds =
        panelSecondsBelow("S3AbandonedUploadSeconds", kS3AbandonedUploadSeconds);
    return s3;
}

std::unique_ptr<RemoteTarget> makeRemoteTarget(const RunSettings& settings, Reporter& reporter,
                                               bool trace) {
    switch (settings.target()) {
        case BackupTarget::Ftp:
            return std::make_unique<FtpTarget>(ftpTargetSettings(settings, trace), &reporter);
        case BackupTarget::S3:
            return std::make_unique<S3Target>(s3TargetSettings(settings, trace), &reporter);
        case BackupTarget::Local:
            break;
    }
    // A Local run returns nullptr here, as does any target value no case matches.
    return nullptr;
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
        // Every folder is mirrored even after one fails; a failure only adds to total.failed.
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
    // One failed file in any folder makes the whole mirror false.
    return total.failed == 0;
}
