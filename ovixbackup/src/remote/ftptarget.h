// The FTP server as a remote target (FTPS when the server offers it, as
// FTPTLS asks): one client, so one control connection, for every mirror, the
// set's archive and the purge of a run. The mirror reads each remote folder
// once, by MLSD where the server has it and by one LIST otherwise, and asks
// SIZE and MDTM only for a file whose LIST line it could not read.
#ifndef OVIXBACKUP_FTPTARGET_H
#define OVIXBACKUP_FTPTARGET_H

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ftpclient.h"
#include "ftplisting.h"
#include "mirrorplan.h"
#include "remotetarget.h"

struct FtpTargetSettings {
    std::string host;
    int port = 21;
    std::string user;
    std::string password;
    bool trace = false;  // the FTP dialogue on standard output, PASS masked
    int stallMs = kFtpStallMs;
    FtpTls tls = FtpTls::Try;
    std::string pin;         // trust the server by this key pin ("sha256//...")
    std::string badPinFile;  // a pin file that exists but holds no pin: nothing is sent
};

// The line before the reason of a failed FTP operation.
constexpr const char* kFtpServerSaid = "FTP server said: ";
// A file of a mirror that did not get to the server: the path and the reason follow.
constexpr const char* kFtpFileNotSent = "File not sent to the FTP server: ";
// More files than this not sent in one mirror are counted, not named.
constexpr long long kMaxFilesNamed = 100;

class FtpTarget : public RemoteTarget {
public:
    // reporter: where messages are printed and logged (may be null for
    // nowhere).
    FtpTarget(const FtpTargetSettings& settings, Reporter* reporter);

    bool connect() override;
    void reportFailure(Severity severity) override;
    MirrorStats mirror(const MirrorFolder& folder, const CopyFilter& filter) override;
    bool storeArchive(const std::string& localFile, const std::string& name,
                      bool complete) override;
    bool listArchives(std::vector<std::string>& names) override;
    bool removeArchive(const std::string& name) override;
    void disconnect() override;
    long requestsSent() const override { return ftp.commandsSent(); }

    CFtpClient& client() { return ftp; }

private:
    // A remote folder's entries, read once a mirror. complete: every entry
    // was understood, so a name missing from entries is missing remotely.
    struct Listing {
        bool complete = false;
        std::map<std::string, RemoteEntry> entries;
    };

    void report(const std::string& text, Severity severity);
    bool enterFolder(const std::string& remoteFolder);
    // Where the archives are: the folder the login leaves us in.
    bool enterLoginFolder();
    Listing& listingOf(const std::string& folder);
    void readListing(const std::string& folder, Listing& listing);
    void keep(Listing& listing, const std::string& folder, RemoteEntry entry);
    // Makes the folder path unless its parent's listing shows it.
    void ensureFolder(const std::string& path);
    // The parents of a mirror's remote folder, each made once a run.
    void makeParents(const std::string& path);
    // Measures the clocks' difference in the remote folder root.
    void calibrate(const std::string& root);
    // Fills facts with what the server knows of the file name in folder.
    void remoteFacts(const std::string& folder, const std::string& name, MirrorFacts& facts,
                     int& timeDiff);
    void fileNotSent(const std::string& path, const std::string& reason, MirrorStats& stats);

    CFtpClient ftp;
    Reporter* reporter;
    std::set<std::string> madeParents;
    std::map<std::string, Listing> listings;
    // The names each remote folder's listing is read for.
    std::map<std::string, std::set<std::string>> wanted;
    bool mlsd = false;
    int listDiffMins = 0;  // local minus listed time (LIST: the server's zone)
    int mdtmDiffMins = 0;  // local minus MDTM time (UTC)
    long long filesNamed = 0;
    long commandsAtLogin = -1;  // -1: no login yet
    bool neverLoggedIn = false;  // the first login failed
};

#endif
