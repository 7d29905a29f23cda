// Where a remote backup goes: a server that keeps a mirror of the webspace
// (and of the mail store) and the archives of the sets. A run opens one
// target, and its mirrors, the upload of its set and the purge of old sets
// all go through it, over one connection where the kind of server has
// connections.
#ifndef OVIXBACKUP_REMOTETARGET_H
#define OVIXBACKUP_REMOTETARGET_H

#include <string>
#include <vector>

#include "copyfilter.h"
#include "reporter.h"

// A folder a mirror sends: the local folder and the remote folder (an
// absolute path below the target's root) it goes to.
struct MirrorFolder {
    std::string local;
    std::string remote;
};

struct MirrorStats {
    long long filesSent = 0;
    long long filesUnchanged = 0;
    long long failed = 0;  // files or folders that could not be read or sent
};

class RemoteTarget {
public:
    virtual ~RemoteTarget() = default;

    // Opens the connection unless it is open. False when the server could
    // not be reached or did not take the login: reportFailure tells why.
    virtual bool connect() = 0;
    // Logs and prints, with severity, why the last operation failed.
    virtual void reportFailure(Severity severity) = 0;
    // Makes the remote folder hold what the local one holds: files that are
    // new or changed are sent, nothing remote is removed. Leaves out what
    // filter says and never follows a link. Every file or folder that did
    // not get there is reported with its reason.
    virtual MirrorStats mirror(const MirrorFolder& folder, const CopyFilter& filter) = 0;
    // Stores the local file as name: sent as name + PARTIAL_ARCHIVE_SUFFIX
    // and given name only once the target confirmed all of it, and only when
    // complete (else it keeps the partial name). True only when confirmed.
    virtual bool storeArchive(const std::string& localFile, const std::string& name,
                              bool complete) = 0;
    // The names of the archives (the files) where storeArchive puts them.
    virtual bool listArchives(std::vector<std::string>& names) = 0;
    virtual bool removeArchive(const std::string& name) = 0;
    virtual void disconnect() = 0;
    // Requests (FTP commands) sent since the target was made.
    virtual long requestsSent() const = 0;
};

#endif
