/*
 * Puts a backup run's archives and mirrors into an S3-compatible store through one S3Client.
 * connect checks the bucket once and remembers the outcome in connected or refused, and every
 * public step calls it before any request. mirror lists the local tree, lists the remote objects
 * under the folder's key prefix once, and uploads only the files mirrorNeedsUpload picks.
 * storeArchive sends an archive as a multipart upload and checks the stored size; listArchives,
 * removeArchive and removeAbandonedUploads serve the purge and work on keys under prefix.
 */
#include "s3target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "backupset.h"
#include "fileops.h"
#include "safetree.h"
#include "sysutil.h"

namespace {

const char* const kWhere = "the object store";
const char* const kLeftPartial = "Backup set not complete, left in the object store as ";
const char* const kClearText = "Object store not reached by HTTPS, the backup travels unencrypted: ";
const char* const kUploadAborted = "Unfinished upload to the object store aborted: ";
const char* const kUploadNotAborted = "Unfinished upload to the object store not aborted: ";
const char* const kMirrorStopped = "Object store not reached, mirror stopped";
// Caps the per-file failure lines one mirror call writes; the rest are counted in one line at the
// end.
constexpr long long kMaxFilesNamed = 100;

// The key prefix of a mirror's remote folder ("/webspace" -> "webspace/").
std::string folderKey(const std::string& prefix, const std::string& remoteFolder) {
    // Strips leading slashes and adds one trailing slash unless nothing is left: prefix "host1/"
    // with "/webspace" gives "host1/webspace/", while "/" gives just "host1/".
    std::string folder = remoteFolder;
    while (!folder.empty() && folder[0] == '/') {
        folder.erase(0, 1);
    }
    return prefix + folder + (folder.empty() ? "" : "/");
}

}  // namespace

// Copies the settings; nothing reaches the store until connect.
S3Target::S3Target(const S3TargetSettings& settings, Reporter* runReporter)
    : client(settings.client),
      prefix(settings.prefix),
      abandonedUploadSeconds(settings.abandonedUploadSeconds),
      reporter(runReporter) {}

// Each message goes both to the log and to the printed output; without a reporter it is dropped.
void S3Target::report(const std::string& text, Severity severity) {
    if (reporter != nullptr) {
        reporter->log(text, severity);
        reporter->print(text);
    }
}

// The bucket is checked at most once per target: success sets connected and later calls return at
// once, and a failure sets refused so later calls fail without a request. The clear-text warning
// is raised at the first success, through warningOnce.
bool S3Target::connect() {
    if (connected) {
        return true;
    }
    if (refused || !client.checkBucket()) {
        refused = true;
        return false;
    }
    connected = true;
    if (reporter != nullptr && client.endpointIsClearText()) {
        reporter->warningOnce(kClearText + client.endpointName());
    }
    return true;
}

// Reports the client's last error after the kS3Said lead, and nothing when there is none.
void S3Target::reportFailure(Severity severity) {
    if (!client.lastError().empty()) {
        report(kS3Said + client.lastError(), severity);
    }
}

// Lists everything under keyPrefix with no delimiter, so nested folders come in the same listing;
// the callback always returns true, so the whole listing is read, and found keeps only keys
// present in wanted.
bool S3Target::listMirror(const std::string& keyPrefix, const std::map<std::string, int>& wanted,
                          std::map<std::string, S3Object>& found) {
    return client.listObjects(keyPrefix, "", [&](const S3Object& object) {
        // Only what the mirror will ask about is kept.
        if (wanted.count(object.key) > 0) {
            found[object.key] = object;
        }
        return true;
    });
}

// Works in three steps: list and open the local tree under root, fetch the remote listing once,
// then compare and send file by file. A failed local listing counts one failure; a failed
// connection or remote listing counts every local file as failed, since none could be compared.
MirrorStats S3Target::mirror(const MirrorFolder& folder, const CopyFilter& filter) {
    MirrorStats stats;
    UniqueFd root;
    LocalTree tree;
    if (!listLocalTree(folder.local, filter, reporter, root, tree, kWhere)) {
        ++stats.failed;
        return stats;
    }
    stats.failed += tree.failures;
    const std::string keyPrefix = folderKey(prefix, folder.remote);
    std::map<std::string, int> wanted;
    for (const std::string& rel : tree.files) {
        // rel's first character is dropped; rel "/a/b.html" under "host1/webspace/" gives key
        // "host1/webspace/a/b.html".
        wanted[keyPrefix + rel.substr(1)] = 0;
    }
    std::map<std::string, S3Object> found;
    if (!connect() || !listMirror(keyPrefix, wanted, found)) {
        report(kMirrorStopped, Severity::Failure);
        reportFailure(Severity::Failure);
        stats.failed += static_cast<long long>(tree.files.size());
        return stats;
    }
    // The store's clock, as its last answer told it, against ours.
    const time_t server = client.serverTime();
    // Minutes our clock is ahead of the store's, passed to mirrorNeedsUpload; 300 seconds ahead
    // gives 5, and with no server time it is 0.
    const int timeDiff = server > 0 ? static_cast<int>((::time(nullptr) - server) / 60) : 0;
    long long named = 0;
    for (const std::string& rel : tree.files) {
        UniqueFd file;
        struct stat st = {};
        if (!openTreeFile(root.get(), folder.local, rel, reporter, file, st)) {
            ++stats.failed;
            continue;
        }
        const std::string key = keyPrefix + rel.substr(1);
        MirrorFacts facts;
        facts.localSize = st.st_size;
        facts.localTime = st.st_mtime;
        auto remote = found.find(key);
        // A listed object whose size was unreadable (-1) counts as not found, so the comparison
        // has no remote facts.
        if (remote != found.end() && remote->second.size >= 0) {
            facts.remoteSizeKnown = true;
            facts.remoteSize = remote->second.size;
            facts.remoteTime = remote->second.lastModified;
        }
        if (!mirrorNeedsUpload(facts, timeDiff)) {
            ++stats.filesUnchanged;
            continue;
        }
        // The local mtime travels as object metadata; the body is read from the descriptor already
        // opened.
        if (client.putObject(key, file.get(), st.st_size,
                             {"x-amz-meta-mtime: " + std::to_string(st.st_mtime)})) {
            ++stats.filesSent;
            continue;
        }
        ++stats.failed;
        // named counts failed sends, and only the first kMaxFilesNamed get their own line: 130
        // failures name 100 and end with "30 more files not sent".
        if (++named <= kMaxFilesNamed) {
            report(kS3FileNotSent + folder.local + rel + ": " + client.lastError(),
                   Severity::Failure);
        }
    }
    if (named > kMaxFilesNamed) {
        report(std::to_string(named - kMaxFilesNamed) + " more files not sent to the object store",
               Severity::Failure);
    }
    return stats;
}

// Opens without following a link and takes only a regular file, starts a multipart upload and
// sends kS3PartBytes parts numbered from 1. It succeeds only when every part was read in full and
// sent, the upload completed, and the stored object's size equals the local size; otherwise the
// upload is aborted.
bool S3Target::uploadArchive(const std::string& localFile, const std::string& key) {
    UniqueFd file(::open(localFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st = {};
    if (!file.valid() || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    std::string uploadId;
    if (!client.createUpload(key, uploadId)) {
        return false;
    }
    std::vector<std::string> etags;
    std::string part;
    long long left = st.st_size;
    bool sent = true;
    // The loop runs at least once, so an empty file still sends one empty part; a 20 MiB file
    // gives parts of 8, 8 and 4 MiB.
    while (sent && (left > 0 || etags.empty())) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(kS3PartBytes)));
        part.resize(want);
        std::size_t have = 0;
        // read may return less than asked; EINTR is retried, and an end of file or an error stops
        // short of want, which fails the part.
        while (have < want) {
            const ssize_t n = ::read(file.get(), &part[have], want - have);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            have += static_cast<std::size_t>(n);
        }
        std::string etag;
        sent = have == want &&
               client.uploadPart(key, uploadId, static_cast<int>(etags.size()) + 1, part, etag);
        etags.push_back(etag);
        left -= static_cast<long long>(want);
    }
    long long stored = -1;
    if (sent && client.completeUpload(key, uploadId, etags) && client.objectSize(key, stored) &&
        stored == static_cast<long long>(st.st_size)) {
        return true;
    }
    // Nothing of a failed upload stays behind; the failure's reason stays
    // for the caller to tell. A store that cannot be told (it is gone) keeps
    // the parts until a later run's purge aborts them: said, not hidden.
    const std::string reason = client.lastError();
    if (!client.abortUpload(key, uploadId)) {
        report(kUploadNotAborted + key, Severity::Warning);
    }
    if (!reason.empty()) {
        client.keepError(reason);
    }
    return false;
}

bool S3Target::storeArchive(const std::string& localFile, const std::string& name,
                            bool complete) {
    if (!connect()) {
        return false;
    }
    // An object exists only once its multipart upload completed, so a
    // complete set's archive takes its name at once; an incomplete set's
    // keeps the partial name, never taken for a complete set.
    const std::string storedName = complete ? name : name + PARTIAL_ARCHIVE_SUFFIX;
    // The key is prefix plus storedName; for an incomplete set that is the name with
    // PARTIAL_ARCHIVE_SUFFIX added, and the warning below names that key.
    if (!uploadArchive(localFile, prefix + storedName)) {
        return false;
    }
    if (!complete) {
        report(kLeftPartial + prefix + storedName, Severity::Warning);
    }
    return true;
}

// Lists with delimiter '/' and keeps the keys that start with prefix and are longer than it, with
// prefix removed. Once kMaxS3Archives names are held, a further object stops the listing, empties
// names and returns false, so a purge never works from part of a list.
bool S3Target::listArchives(std::vector<std::string>& names) {
    names.clear();
    if (!connect()) {
        return false;
    }
    bool tooMany = false;
    const bool listed = client.listObjects(prefix, "/", [&](const S3Object& object) {
        if (names.size() >= kMaxS3Archives) {
            tooMany = true;  // a listing that never ends deletes nothing
            return false;
        }
        // Only keys of the prefix, whatever the store answers.
        if (object.key.size() > prefix.size() && object.key.compare(0, prefix.size(), prefix) == 0) {
            names.push_back(object.key.substr(prefix.size()));
        }
        return true;
    });
    if (tooMany) {
        client.keepError("the listing of the archives is too long");
        names.clear();
        return false;
    }
    return listed;
}

// Fails without a request when the store cannot be reached.
bool S3Target::removeArchive(const std::string& name) {
    return connect() && client.deleteObject(prefix + name);
}

// Aborts unfinished uploads whose key lies directly under prefix (no further '/') and that started
// at least abandonedUploadSeconds before now: with a day's limit, one started 25 hours ago is
// aborted and one started 23 hours ago kept. An upload with no readable start time (0 or less) is
// never aborted.
void S3Target::removeAbandonedUploads(time_t now) {
    std::vector<S3Upload> uploads;
    if (!connect() || !client.listUploads(prefix, uploads)) {
        report(kUploadNotAborted + prefix, Severity::Warning);
        reportFailure(Severity::Warning);
        return;
    }
    for (const S3Upload& upload : uploads) {
        const bool direct = upload.key.size() > prefix.size() &&
                            upload.key.compare(0, prefix.size(), prefix) == 0 &&
                            upload.key.find('/', prefix.size()) == std::string::npos;
        if (!direct || upload.initiated <= 0 || now - upload.initiated < abandonedUploadSeconds) {
            continue;
        }
        if (client.abortUpload(upload.key, upload.uploadId)) {
            report(kUploadAborted + upload.key, Severity::Info);
        } else {
            report(kUploadNotAborted + upload.key, Severity::Warning);
            reportFailure(Severity::Warning);
        }
    }
}
