// The owners, modes and access entries of a hosted site's folders: the
// recipe for a web administrator's sites, the one for a site's owner, and
// the way a plain FTP account is let through the site folders down to its
// home.
//
// The restored webspace is a tree that the backup set shaped, so it is
// handed over only through the safe tree layer: every folder is opened
// beneath this server's webspace folder without following a link, and
// changed through its own descriptor. A folder on a hand-over's path that
// is a link, a file, or lies outside the webspace is left alone and told
// ("Site folder is not a real folder inside the webspace, left alone: ");
// a folder that is missing is passed over.
#ifndef KESTRUN_SITEFOLDERS_H
#define KESTRUN_SITEFOLDERS_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "sysutil.h"

class Reporter;
struct RecipeStep;

// The group of all web users.
#define WEB_USERS_GROUP "ovix7group"

// One access entry for an FTP account: u:<user>:<permissions> on path, on
// everything in it too when recursive.
struct AclStep {
    std::string path;
    std::string permissions;
    bool recursive = false;
};

// The entries that let user reach its home folder home below the webspace
// folder: execute-only on every folder from the third level below the
// webspace down to home, then read-write-execute on home and everything in
// it, and execute-only on everything in home's "log" when home is exactly
// three levels down. None when home is less than three levels down, outside
// the webspace folder, or holds a "." or ".." component. Doubled slashes
// count as one; the recursive steps name home as written.
std::vector<AclStep> ftpAccessSteps(const std::string& webspace, const std::string& home);

// An account's numeric user and group.
struct Owner {
    uid_t uid;
    gid_t gid;
};

// True when path is a folder and not a link (for trees root alone shapes).
bool isRealFolder(const std::string& path);

class SiteFolders {
public:
    // webspace: this server's webspace folder (a link there is followed:
    // the administrator named it); reporter: where refusals are told.
    SiteFolders(std::string webspace, Reporter& reporter);

    // Every operation returns false when a folder on its path was not a real
    // folder inside the webspace, or a change could not be made (each told
    // with its path); the rest of the hand-over still runs.

    // A web administrator's home: owned by owner with mode. Its real folders
    // (the site folders) are appended to sites as paths.
    bool giveHome(const std::string& home, const Owner& owner, mode_t mode,
                  std::vector<std::string>& sites);
    // A web administrator's site folder: owned by the administrator, the
    // web content and "special" handed over with everything in them to the
    // administrator and the web users' group with mode 705, and, when
    // apacheUser is not empty, read-write-execute entries for the web server
    // on both.
    bool applyWebAdminRecipe(const std::string& siteFolder, const Owner& owner,
                             const std::string& apacheUser);
    // A site's owner's folder: as the web administrator's, except that
    // "special" is only given to the owner (mode 4701) and the web server's
    // entries also reach "www/html/stats".
    bool applyOwnerRecipe(const std::string& siteFolder, const Owner& owner,
                          const std::string& apacheUser);
    // The entries of ftpAccessSteps for the account user.
    bool giveFtpAccess(const std::string& user, const std::string& home);

private:
    // Runs work on the folder rel below the open folder base (named basePath
    // in messages) when it is a real folder there: a missing one needs
    // nothing (true), one that is not real is told (false).
    bool onFolder(int base, const std::string& basePath, const std::string& rel,
                  const std::function<bool(int folder, const std::string& path)>& work);
    // The same for the folder path (absolute) below the webspace folder.
    bool onSiteFolder(const std::string& path,
                      const std::function<bool(int folder, const std::string& path)>& work);
    // Makes change (0 or an errno value) on the open folder, and on every
    // folder and file in it when recursive; links are left alone.
    bool changeTree(int folder, const std::string& path, const std::function<int(int fd)>& change,
                    bool recursive);
    bool applyRecipe(const RecipeStep* recipe, std::size_t steps, const std::string& siteFolder,
                     const Owner& owner, const std::string& apacheUser);
    // The web server's user id; false (told once) when it has no account.
    bool webServerId(const std::string& apacheUser, uid_t& uid);
    // Tells a change that failed; always false.
    bool failed(const std::string& path, int error);

    std::string webspace;
    Reporter& reporter;
    UniqueFd webspaceFd;
    int webspaceError = -1;  // -1: not opened yet
    bool webServerMissingTold = false;
};

#endif
