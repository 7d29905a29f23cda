// The FTP accounts of a web restore: recreates the web administrators' and
// FTP users' system accounts from the backup set with their backed-up
// password hashes, hands the administrators their site folders, lets FTP
// users through to their home folders, and puts the list of disabled FTP
// users back. Home folders under the old server's webspace folder move to
// this server's, as the virtual hosts' paths do.
#ifndef KESTRUN_RESTOREFTPACCOUNT_H
#define KESTRUN_RESTOREFTPACCOUNT_H

#include <string>
#include <vector>

#include "restorecontext.h"
#include "sitefolders.h"

// The system's list of users refused by the FTP server.
#define FTPUSERS_FILE "/etc/ftpusers"

// Results of restoreFTPAccounts besides the number of accounts that could
// not be created.
constexpr int FTP_ACCOUNTS_NO_FILE = -1;
constexpr int FTP_ACCOUNTS_NO_WEBSPACE = -2;

// One account of the set's account file.
struct FtpAccount {
    bool webAdmin = false;  // "webadmin"; otherwise a plain FTP user ("ftpuser")
    std::string name;
    std::string home;
    std::string hash;  // the shadow password field, as backed up
};

// The accounts of the account file's lines: an account line (type word, a
// space, name, ",", home folder) and the line after it as the hash. Lines
// that are no account line are named in skipped (their text) and left out.
std::vector<FtpAccount> parseFtpAccounts(const std::vector<std::string>& lines,
                                         std::vector<std::string>& skipped);

// path moved from the folder oldPath to newPath when it lies in it (or is
// it); otherwise path unchanged.
std::string movedFolder(const std::string& path, const std::string& oldPath,
                        const std::string& newPath);

// True when the account's values can go to useradd and into the password
// files: a plain account name, an absolute home folder and a hash without
// ":" or control characters.
bool isUsableAccount(const FtpAccount& account);

// True when home lies inside the folder webspace (not webspace itself),
// judged on the text: no "." or ".." component.
bool isHomeInside(const std::string& webspace, const std::string& home);

// Sets the password hash of the account name through chpasswd, which reads
// it on its standard input (a memory file): no command line carries it.
// Returns chpasswd's status, or an errno value when it could not be run.
int setPasswordHash(const std::string& name, const std::string& hash);

class RestoreFTPAccount {
public:
    // oldWebspacePath: the webspace folder of the backed-up server (empty
    // when unknown); httpdConfFile: the live Apache configuration, where the
    // web server's user is read.
    RestoreFTPAccount(RestoreContext context, std::string httpdConfFile,
                      std::string oldWebspacePath, std::string ftpusersFile = FTPUSERS_FILE);

    // Creates the accounts of the set's ftp/ftpaccount and gives them their
    // folders. An account whose home lies outside this server's webspace
    // folder is not created; an account that exists already is left as it
    // is and given nothing. Returns the number of accounts that could not be
    // created (or whose values were unusable, or whose folders could not
    // all be handed over), FTP_ACCOUNTS_NO_FILE or FTP_ACCOUNTS_NO_WEBSPACE.
    int restoreFTPAccounts();
    // The two halves of restoreFTPAccounts, for a restore that gives the web
    // content its owners by name in between: the accounts (same results),
    // then the folders of those this restore created (the number that could
    // not all be handed over).
    int createFTPAccounts();
    int handOverFTPAccounts();
    // Copies the set's ftp/ftpusers over the live list. False when it was
    // not copied.
    bool restoreFTPAccountStatus();

private:
    // useradd, then the password hash; false (told) when either failed.
    bool createAccount(const FtpAccount& account);
    // The web administrator's home and site folders; false when one could
    // not be handed over.
    bool giveSiteFolders(SiteFolders& folders, const FtpAccount& account);

    RestoreContext context;
    std::string httpdConfFile;
    std::string oldWebspacePath;
    std::string ftpusersFile;
    std::string webspacePath;
    bool apacheUserRead = false;
    std::string apacheUser;
    std::vector<FtpAccount> created;  // by createFTPAccounts, homes moved
};

#endif
