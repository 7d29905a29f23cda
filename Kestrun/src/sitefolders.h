// The owners, modes and access entries of a hosted site's folders: the
// recipe for a web administrator's sites, the one for a site's owner, and
// the way a plain FTP account is let through the site folders down to its
// home. Owners and modes are changed directly, never through a symbolic link;
// access entries through setfacl, which walks without following links. A
// folder that is missing (or is a link) is passed over.
#ifndef KESTRUN_SITEFOLDERS_H
#define KESTRUN_SITEFOLDERS_H

#include <sys/types.h>

#include <string>
#include <vector>

// The group of all web users.
#define WEB_USERS_GROUP "ovix7group"

// One setfacl run for an FTP account: an entry u:<user>:<permissions> on
// path, recursive or not.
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

// A web administrator's site folder: owned by the administrator, the web
// content and "special" handed over recursively to the administrator and
// the web users' group with mode 705, and, when apacheUser is not empty,
// read-write-execute entries for the web server on the web content and
// "special".
void applyWebAdminRecipe(const std::string& siteFolder, const Owner& owner,
                         const std::string& apacheUser);

// A site's owner's folder: as the web administrator's, except that
// "special" is only given to the owner (mode 4701) and the web server's
// entries (no mask recalculation) also reach "www/html/stats".
void applyOwnerRecipe(const std::string& siteFolder, const Owner& owner,
                      const std::string& apacheUser);

// Gives path (a real folder, else nothing is done) to owner with mode.
void setOwnerAndMode(const std::string& path, const Owner& owner, mode_t mode);

// True when path is a folder and not a link.
bool isRealFolder(const std::string& path);

// Runs setfacl -m u:<user>:<permissions> (with -R when recursive) on path;
// mask asks for the mask to be recalculated. Nothing is run for a path that
// is not a real folder. False when setfacl did not succeed.
bool setAccessEntry(const std::string& user, const std::string& permissions,
                    const std::string& path, bool recursive, bool mask = false);

#endif
