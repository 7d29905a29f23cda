// A backup run's remote target: made from the run's settings and the
// panel's FTP settings, and the mirror step the web and mail roles share.
#ifndef OVIXBACKUP_REMOTEBACKUP_H
#define OVIXBACKUP_REMOTEBACKUP_H

#include <memory>
#include <string>
#include <vector>

#include "copyfilter.h"
#include "remotetarget.h"
#include "reporter.h"

struct RunSettings;

// The remote target of a remote run (not yet connected).
std::unique_ptr<RemoteTarget> makeRemoteTarget(const RunSettings& settings, Reporter& reporter,
                                               bool trace);

// The mirror of a backup run: connects the target unless it is connected,
// mirrors each of folders in turn, leaving out what filter says and every
// link, and logs "<what> mirrored: " with the files sent, unchanged and
// failed (a failure line when any failed). True when everything was sent;
// false after reporting noConnection (and the reason) when the target could
// not be reached.
bool mirrorToRemote(RemoteTarget& target, Reporter& reporter, const CopyFilter& filter,
                    const std::vector<MirrorFolder>& folders, const std::string& what,
                    const char* noConnection);

#endif
