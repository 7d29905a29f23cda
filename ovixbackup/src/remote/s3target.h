// An S3-compatible object store as a remote target: the set's archive is
// one object "<prefix><set>.zip" written by a multipart upload (parts of
// kS3PartBytes, each signed with its own SHA-256, so memory stays at one
// part whatever the archive's size); the webspace and the mail store are
// mirrored as one object per file under "<prefix>webspace/" and
// "<prefix>mailspace/", whose changes are found by listing the prefix
// (a request per 1,000 objects), never by a request per file.
#ifndef OVIXBACKUP_S3TARGET_H
#define OVIXBACKUP_S3TARGET_H

#include <map>
#include <string>
#include <vector>

#include "mirrorplan.h"
#include "remotetarget.h"
#include "s3client.h"

// The size of the parts of an archive's upload (the service's least is 5 MiB).
constexpr std::size_t kS3PartBytes = 8 * 1024 * 1024;
// The age of an unfinished upload taken for abandoned: a day.
constexpr long kS3AbandonedUploadSeconds = 24 * 60 * 60;

struct S3TargetSettings {
    S3Settings client;
    std::string prefix;  // the start of every key ("" or e.g. "host1/")
    // Unfinished uploads of the prefix older than this are aborted by the purge.
    long abandonedUploadSeconds = kS3AbandonedUploadSeconds;
};

// A file of a mirror the store did not take: the path and the reason follow.
constexpr const char* kS3FileNotSent = "File not sent to the object store: ";
// The line before the reason of a failed request.
constexpr const char* kS3Said = "Object store said: ";

class S3Target : public RemoteTarget {
public:
    S3Target(const S3TargetSettings& settings, Reporter* reporter);

    bool connect() override;
    void reportFailure(Severity severity) override;
    MirrorStats mirror(const MirrorFolder& folder, const CopyFilter& filter) override;
    bool storeArchive(const std::string& localFile, const std::string& name,
                      bool complete) override;
    bool listArchives(std::vector<std::string>& names) override;
    bool removeArchive(const std::string& name) override;
    void removeAbandonedUploads(time_t now) override;
    void disconnect() override {}
    long requestsSent() const override { return client.requestsSent(); }

    S3Client& s3() { return client; }

private:
    void report(const std::string& text, Severity severity);
    // The objects below keyPrefix that the mirror will ask about.
    bool listMirror(const std::string& keyPrefix, const std::map<std::string, int>& wanted,
                    std::map<std::string, S3Object>& found);
    bool uploadArchive(const std::string& localFile, const std::string& key);

    S3Client client;
    std::string prefix;
    long abandonedUploadSeconds;
    Reporter* reporter;
    bool connected = false;
    bool refused = false;  // the first check failed: not asked again this run
};

#endif
