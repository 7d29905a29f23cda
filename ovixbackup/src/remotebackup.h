// Remote backups on an FTP server: the incremental mirror of the webspace
// folder into the server's "/webspace" (and of the mail store into
// "/mailspace") and the upload of a finished backup set as one zip archive
// into the FTP user's login folder.
#ifndef OVIXBACKUP_REMOTEBACKUP_H
#define OVIXBACKUP_REMOTEBACKUP_H

#include <ctime>
#include <string>
#include <vector>

#include "foldercopy.h"
#include "ftpclient.h"
#include "reporter.h"

struct RunSettings;

// What the mirror knows of one local file and of its remote copy.
struct MirrorFacts {
    long long localSize = 0;
    time_t localTime = 0;
    bool remoteSizeKnown = false;  // false: missing on the server, or no size had
    long long remoteSize = 0;
    time_t remoteTime = 0;  // 0: no time had
};

// Whether a file is sent: when the server has no copy, an empty copy or no
// time for it, when the sizes differ, or when the local file is at least one
// minute newer once the clocks' difference timeDiffMins (local minus remote)
// is allowed for.
bool mirrorNeedsUpload(const MirrorFacts& facts, int timeDiffMins);

struct MirrorStats {
    long long filesSent = 0;
    long long filesUnchanged = 0;
    long long failed = 0;  // files or folders that could not be read or sent
};

class RemoteBackup {
public:
    // reporter: where messages are printed and logged (may be null for
    // nowhere).
    explicit RemoteBackup(Reporter* reporter);

    bool connectToFTPServer(const std::string& host, int port, const std::string& userName,
                            const std::string& password);
    bool disconnectFromFTPServer();
    void setLocalBackupFolderPath(const std::string& path) { webspacePath = path; }
    void setFilter(const CopyFilter& copyFilter) { filter = copyFilter; }
    void resetFilterLists();

    // Local minus remote modification time, in whole minutes, of a small
    // calibration file sent to the current remote folder; 0 when it could
    // not be measured.
    int calculateTimeDiff();
    // Appends to dirList and fileList the folders and regular files under
    // dir, relative to the local base folder, parents before their content.
    // The walk never follows a link: a link is not sent ("Link not sent to
    // the FTP server: " is told, a warning, as is a name with control
    // characters). Returns 1 when dir cannot be opened.
    int getFoldersFilesList(const std::string& dir);
    // Stores the open file as remoteFile (an absolute remote path); true
    // when the server confirmed it.
    bool uploadFileOnFTPServer(int file, const std::string& remoteFile);

    // Mirrors localFolder (the base folder) into remoteFolder.
    MirrorStats mirrorFolder(const std::string& localFolder, const std::string& remoteFolder);

    // Zips the set setName of location and stores it as setName + ".zip" in
    // the login folder: sent as setName + ".zip.part" and renamed once the
    // server confirmed it, and only when the set is complete (an incomplete
    // set keeps the partial name). True only when the server confirmed the
    // transfer and reports the archive's size as sent.
    bool uploadBackupSet(const std::string& location, const std::string& setName, bool complete);

    CFtpClient ftp;
    std::vector<std::string> dirList;
    std::vector<std::string> fileList;

private:
    // Logs and prints text with its weight.
    void report(const std::string& text, Severity severity);
    bool enterFolder(const std::string& remoteFolder);

    Reporter* reporter;
    std::string webspacePath;
    long long listFailures = 0;  // entries the last listing could not read
    CopyFilter filter;
};

// A folder a mirror sends: the local folder and the remote folder (an
// absolute path) it goes to.
struct MirrorFolder {
    std::string local;
    std::string remote;
};

// The mirror of a backup run: connects to the run's FTP server, mirrors
// each of folders in turn (the remote folder's parents made first), leaving
// out what filter says and every link, disconnects and logs "<what>
// mirrored: " with the files sent, unchanged and failed (a failure line when
// any failed). True when everything was sent; false after reporting
// noConnection (and the reason) when the server could not be reached.
// trace: print the FTP dialogue (the log switch).
bool mirrorToFtpServer(const RunSettings& settings, Reporter& reporter, const CopyFilter& filter,
                       const std::vector<MirrorFolder>& folders, const std::string& what,
                       const char* noConnection, bool trace);

// How many seconds of silence the FTP client accepts (the panel may shorten
// it with "FtpStallSeconds"; never above the client's 60 s).
int ftpStallMs();

// The panel's "FTPTLS" (Try when it is not there).
FtpTls ftpTlsMode();

// Gives a new client the run's settings: the stall time, FTPTLS and the
// key pin of <install folder>/etc/ftpserver.pin when that file exists (one
// that exists but holds no valid pin makes every login fail).
void configureFtpClient(CFtpClient& ftp);

// The line before the reason of a failed FTP operation.
constexpr const char* kFtpServerSaid = "FTP server said: ";

// Logs and prints, with severity, why the client's last operation failed:
// its TLS failure line, else "FTP server said: " and its reason. Nothing
// when it has no reason.
void reportFtpReason(Reporter& reporter, const CFtpClient& ftp, Severity severity);

// The warning of a login that ended in clear text (FTPTLS "try").
void reportClearText(Reporter& reporter, const CFtpClient& ftp);

#endif
