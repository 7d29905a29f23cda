/*
 * Hands a restored site's folders over to their owners. Each operation's path is made relative to
 * the webspace folder, whose descriptor is opened once and kept, and each folder below it is
 * opened beneath that descriptor by onFolder before anything changes. A recipe is a table of steps
 * run in order on one site folder; each step becomes a change function on a descriptor that
 * changeTree applies to one folder or to its whole tree. giveFtpAccess turns ftpAccessSteps into
 * access-entry changes the same way. Failures are printed through the reporter and make the result
 * false, while later steps still run.
 */
#include "sitefolders.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <iterator>
#include <utility>

#include "fileops.h"
#include "filetext.h"
#include "reporter.h"
#include "safetree.h"

namespace msg {
const char* const kNotReal = "Site folder is not a real folder inside the webspace, left alone: ";
const char* const kNotHandedOver = "Site folder not handed over: ";
const char* const kNoWebServerAccount = "Web server account not found, access entries left out: ";
const char* const kCannotList = "Cannot Open Stream with";
}  // namespace msg

namespace {

// The web users' group, or "unchanged" when the system has none.
gid_t webUsersGroup() {
    const struct group* entry = ::getgrnam(WEB_USERS_GROUP);
    // The cast -1 is passed on to setOwnerAndMode as the group, so a system without the group does
    // not stop a recipe.
    return entry == nullptr ? static_cast<gid_t>(-1) : entry->gr_gid;
}

std::string withSlash(const std::string& path) {
    return !path.empty() && path.back() == '/' ? path : path + "/";
}

// Each pass removes one slash of a doubled pair, so "a///b" takes two passes and becomes "a/b".
std::string singleSlashes(std::string path) {
    for (std::size_t at = path.find("//"); at != std::string::npos; at = path.find("//")) {
        path.erase(at, 1);
    }
    return path;
}

// An empty rel names the base itself, so messages about the base folder get no added slash.
std::string joinPath(const std::string& base, const std::string& rel) {
    return rel.empty() ? base : withoutTrailingSlashes(base) + "/" + rel;
}

}  // namespace

bool isRealFolder(const std::string& path) {
    FileInfo info;
    // Without a trailing "/", which would have a link followed.
    return readFileInfo(withoutTrailingSlashes(path), info) == 0 &&
           info.type == FileType::Directory;
}

// Both paths end in a slash and carry no doubled slashes, so prefix, rebuilt one component at a
// time with a slash after each, can be compared with top as plain strings. Example: webspace
// "/home/web" and home "/home/web/a/b/c" reach top at "/home/web/" and count a, b and c as 1 to 3.
// They give "/home/web/a/b/c/" execute-only, then "/home/web/a/b/c" read-write-execute and
// "/home/web/a/b/c/log" execute-only, both recursive.
std::vector<AclStep> ftpAccessSteps(const std::string& webspace, const std::string& home) {
    const std::string top = singleSlashes(withSlash(webspace));
    const std::string path = singleSlashes(withSlash(home));
    std::vector<AclStep> steps;
    int count = 0;
    bool below = false;
    std::string prefix;
    for (std::size_t start = 0; start < path.size();) {
        // path always ends in "/", so find always succeeds here and start ends exactly at
        // path.size().
        std::size_t slash = path.find('/', start);
        const std::string component = path.substr(start, slash - start);
        // A dot component could make a path that reads as below top lead elsewhere, so nothing at
        // all is returned.
        if (component == "." || component == "..") {
            return {};
        }
        prefix += component + "/";
        start = slash + 1;
        // count is raised before top is matched, so the webspace folder's own component is not
        // counted and the first folder below it is level 1.
        if (below) {
            ++count;
        }
        if (prefix == top) {
            below = true;
        }
        if (count > 2) {
            steps.push_back({prefix, "--x", false});
        }
    }
    if (count <= 2) {
        return {};
    }
    steps.push_back({home, "rwx", true});
    if (count == 3) {
        steps.push_back({home + "/log", "--x", true});
    }
    return steps;
}

SiteFolders::SiteFolders(std::string webspaceFolder, Reporter& out)
    : webspace(std::move(webspaceFolder)), reporter(out) {}

bool SiteFolders::failed(const std::string& path, int error) {
    reporter.print(msg::kNotHandedOver + visibleName(path) + " (" + errorText(error) + ")");
    return false;
}

bool SiteFolders::onFolder(int base, const std::string& basePath, const std::string& rel,
                           const std::function<bool(int, const std::string&)>& work) {
    const std::string path = joinPath(basePath, rel);
    UniqueFd folder;
    // Only a successful open reaches work. ELOOP, ENOTDIR and EXDEV are taken to mean that
    // something other than a real folder inside the webspace stands on the path. Any other error
    // is reported with its text.
    switch (const int error = openBeneath(base, rel, O_RDONLY | O_DIRECTORY, folder)) {
        case 0:
            return work(folder.get(), path);
        case ENOENT:
            return true;  // nothing there to hand over
        case ELOOP:
        case ENOTDIR:
        case EXDEV:
            reporter.print(msg::kNotReal + visibleName(path));
            return false;
        default:
            return failed(path, error);
    }
}

bool SiteFolders::onSiteFolder(const std::string& path,
                               const std::function<bool(int, const std::string&)>& work) {
    std::string rel;
    // Only paths strictly below the webspace qualify: the webspace folder itself, with an empty
    // rel, is refused like a path outside it.
    if (!pathBelow(webspace, path, rel) || rel.empty()) {
        reporter.print(msg::kNotReal + visibleName(path));
        return false;
    }
    // The webspace is opened on first use, and its descriptor or error is kept for the object's
    // lifetime. A failure to open it is therefore reported again for each later path, without a
    // retry.
    if (webspaceError < 0) {
        webspaceError = openFolder(webspace, webspaceFd);
    }
    if (webspaceError != 0) {
        return failed(webspace, webspaceError);
    }
    return onFolder(webspaceFd.get(), withoutTrailingSlashes(webspace), rel, work);
}

bool SiteFolders::changeTree(int folder, const std::string& path,
                             const std::function<int(int)>& change, bool recursive) {
    // The top folder is changed first. Its failure is reported, but the walk over its contents
    // still runs.
    int error = change(folder);
    bool ok = error == 0 || failed(path, error);
    if (!recursive) {
        return ok;
    }
    WalkHandlers walk;
    walk.openFiles = true;
    // The visitor always returns true, so one entry's failure does not stop the walk; entries
    // without an open descriptor (fd below 0) are passed over.
    walk.visit = [&](const WalkEntry& entry) {
        // Folders and files; links are left as they are.
        if (entry.fd >= 0 && (error = change(entry.fd)) != 0) {
            ok = failed(path + "/" + entry.path, error);
        }
        return true;
    };
    walk.problem = [&](const std::string& entryPath, int walkError) {
        // What vanished meanwhile needs nothing.
        ok = (walkError == ENOENT || failed(path + "/" + entryPath, walkError)) && ok;
    };
    walkBeneath(folder, walk);
    return ok;
}

bool SiteFolders::webServerId(const std::string& apacheUser, uid_t& uid) {
    if (apacheUser.empty()) {
        return false;
    }
    const struct passwd* entry = ::getpwnam(apacheUser.c_str());
    if (entry == nullptr) {
        // The flag lives on the object, so when one SiteFolders serves many sites the missing
        // account is told only once.
        if (!webServerMissingTold) {
            reporter.print(msg::kNoWebServerAccount + visibleName(apacheUser));
            webServerMissingTold = true;
        }
        return false;
    }
    uid = entry->pw_uid;
    return true;
}

bool SiteFolders::giveHome(const std::string& home, const Owner& owner, mode_t mode,
                           std::vector<std::string>& sites) {
    // found tells a missing home apart from a handed one, because onFolder returns true for ENOENT
    // without running work.
    bool found = false;
    const bool ok = onSiteFolder(home, [&](int folder, const std::string& path) {
        found = true;
        int error = setOwnerAndMode(folder, owner.uid, owner.gid, mode);
        const bool handed = error == 0 || failed(path, error);
        std::vector<std::string> names;
        // A listing failure returns false even when the owner and mode were already set.
        if (listFolderAt(folder, names) != 0) {
            reporter.print(msg::kCannotList + visibleName(path));
            return false;
        }
        for (const std::string& name : names) {
            struct stat st;
            // fstatat without following links counts only real subfolders. A link to a folder, or
            // an entry that cannot be examined, is not listed as a site.
            if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISDIR(st.st_mode)) {
                sites.push_back(path + "/" + name);
            }
        }
        return handed;
    });
    if (ok && !found) {
        // A home that is not there has no site folders to list.
        reporter.print(msg::kCannotList + visibleName(home));
    }
    return ok;
}

// The steps of a recipe, each on a folder of the site ("" is the site
// folder itself).
enum class Step {
    Own,          // the owner's user and group, and the mode
    Mode,         // the mode alone
    HandOver,     // the owner and the web users' group, and the mode, on the
                  // folder and everything in it
    WebServerRwx  // read-write-execute for the web server on the folder and
                  // everything in it
};

// folder is relative to the site folder. mode is read only by Own, Mode and HandOver steps, and
// WebServerRwx steps hold 0.
struct RecipeStep {
    Step step;
    const char* folder;
    mode_t mode;
};

namespace {

// Steps run top to bottom. The recursive hand-over of www/html sets 0705 on everything below it,
// stats included, so the later Mode step gives stats its own mode. The web server's entries come
// after all modes.
const RecipeStep kWebAdminRecipe[] = {
    {Step::Own, "", 04701},
    {Step::Own, "www", 04701},
    {Step::HandOver, "www/html", 0705},
    {Step::Mode, "www/html/stats", 0707},
    {Step::Own, "www/cgi-bin", 04701},
    {Step::Own, "log", 04501},
    {Step::Own, "log/httpd", 04501},
    {Step::Own, "db", 04701},
    {Step::HandOver, "special", 0705},
    {Step::WebServerRwx, "www/html", 0},
    {Step::WebServerRwx, "special", 0},
};

// The owner's: "special" is not handed over with its content, and the web
// server's entries come before the statistics folder's mode and reach it.
const RecipeStep kOwnerRecipe[] = {
    {Step::Own, "", 04701},
    {Step::Own, "www", 04701},
    {Step::HandOver, "www/html", 0705},
    {Step::WebServerRwx, "www/html", 0},
    {Step::WebServerRwx, "www/html/stats", 0},
    {Step::WebServerRwx, "special", 0},
    {Step::Mode, "www/html/stats", 0707},
    {Step::Own, "www/cgi-bin", 04701},
    {Step::Own, "log", 04501},
    {Step::Own, "log/httpd", 04501},
    {Step::Own, "db", 04701},
    {Step::Own, "special", 04701},
};

// All three access bits together: the entry given to the web server.
constexpr unsigned kAclAll = kAclRead | kAclWrite | kAclExecute;

}  // namespace

bool SiteFolders::applyRecipe(const RecipeStep* recipe, std::size_t steps,
                              const std::string& siteFolder, const Owner& owner,
                              const std::string& apacheUser) {
    // Both are looked up once per recipe, outside the step loop; a missing web server account only
    // drops the WebServerRwx steps.
    const gid_t webUsers = webUsersGroup();
    uid_t webServer = 0;
    const bool access = webServerId(apacheUser, webServer);
    return onSiteFolder(siteFolder, [&](int site, const std::string& sitePath) {
        bool ok = true;
        for (const RecipeStep* step = recipe; step != recipe + steps; ++step) {
            // The change lambdas capture mode and the other locals by reference; each lambda is
            // used only within this iteration, while they are alive.
            const mode_t mode = step->mode;
            std::function<int(int)> change;
            switch (step->step) {
                case Step::Own:
                    change = [&](int fd) {
                        return setOwnerAndMode(fd, owner.uid, owner.gid, mode);
                    };
                    break;
                case Step::Mode:
                    change = [&](int fd) { return ::fchmod(fd, mode) == 0 ? 0 : errno; };
                    break;
                case Step::HandOver:
                    change = [&](int fd) { return setOwnerAndMode(fd, owner.uid, webUsers, mode); };
                    break;
                case Step::WebServerRwx:
                    // continue skips this step only; the remaining steps still run.
                    if (!access) {
                        continue;
                    }
                    change = [&](int fd) { return addAccessEntry(fd, webServer, kAclAll); };
                    break;
            }
            // Own and Mode touch only the named folder, while HandOver and WebServerRwx also reach
            // everything inside it.
            const bool recursive = step->step == Step::HandOver || step->step == Step::WebServerRwx;
            // onFolder stands left of &&, so every step runs even after an earlier one failed, and
            // ok only gathers the results.
            ok = onFolder(site, sitePath, step->folder,
                          [&](int folder, const std::string& path) {
                              return changeTree(folder, path, change, recursive);
                          }) &&
                 ok;
        }
        return ok;
    });
}

bool SiteFolders::applyWebAdminRecipe(const std::string& siteFolder, const Owner& owner,
                                      const std::string& apacheUser) {
    return applyRecipe(kWebAdminRecipe, std::size(kWebAdminRecipe), siteFolder, owner, apacheUser);
}

bool SiteFolders::applyOwnerRecipe(const std::string& siteFolder, const Owner& owner,
                                   const std::string& apacheUser) {
    return applyRecipe(kOwnerRecipe, std::size(kOwnerRecipe), siteFolder, owner, apacheUser);
}

bool SiteFolders::giveFtpAccess(const std::string& user, const std::string& home) {
    const struct passwd* entry = ::getpwnam(user.c_str());
    if (entry == nullptr) {
        return true;  // told when the account was not created
    }
    const uid_t uid = entry->pw_uid;
    bool ok = true;
    // Each step is opened again from the webspace descriptor by its absolute path. The
    // execute-only prefixes end in "/", so trailing slashes are stripped first.
    for (const AclStep& step : ftpAccessSteps(webspace, home)) {
        unsigned permissions = 0;
        parsePermissions(step.permissions, permissions);
        // The step runs before && ok is evaluated, so a failed step does not stop the later ones.
        ok = onSiteFolder(withoutTrailingSlashes(step.path),
                          [&](int folder, const std::string& path) {
                              return changeTree(
                                  folder, path,
                                  [&](int fd) { return addAccessEntry(fd, uid, permissions); },
                                  step.recursive);
                          }) &&
             ok;
    }
    return ok;
}
