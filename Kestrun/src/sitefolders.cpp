#include "sitefolders.h"

#include <grp.h>

#include "command.h"
#include "fileops.h"
#include "filetext.h"

namespace {

// setfacl -R walks a whole site: as long as removing a backup set may take.
constexpr int kAccessEntryDeadlineMs = kRemoveDeadlineMs;

// The web users' group, or "unchanged" when the system has none.
gid_t webUsersGroup() {
    const struct group* entry = ::getgrnam(WEB_USERS_GROUP);
    return entry == nullptr ? static_cast<gid_t>(-1) : entry->gr_gid;
}

// chown -R and chmod -R without following any link: path and everything in
// it that is a file or folder.
void handOverTree(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
    if (!isRealFolder(path)) {
        return;
    }
    changeOwner(path, uid, gid);
    changeMode(path, mode);
    walkTree(path, [&](const TreeEntry& entry) {
        if (entry.info.type == FileType::Regular || entry.info.type == FileType::Directory) {
            const std::string full = path + "/" + entry.path;
            changeOwner(full, uid, gid);
            changeMode(full, mode);
        }
        return true;
    });
}

std::string withSlash(const std::string& path) {
    return !path.empty() && path.back() == '/' ? path : path + "/";
}

std::string singleSlashes(std::string path) {
    for (std::size_t at = path.find("//"); at != std::string::npos; at = path.find("//")) {
        path.erase(at, 1);
    }
    return path;
}

}  // namespace

bool isRealFolder(const std::string& path) {
    FileInfo info;
    // Without a trailing "/", which would have a link followed.
    return readFileInfo(withoutTrailingSlashes(path), info) == 0 &&
           info.type == FileType::Directory;
}

void setOwnerAndMode(const std::string& path, const Owner& owner, mode_t mode) {
    if (isRealFolder(path)) {
        // The owner first: changing it clears set-id bits, which the mode
        // then puts back.
        changeOwner(path, owner.uid, owner.gid);
        changeMode(path, mode);
    }
}

bool setAccessEntry(const std::string& user, const std::string& permissions,
                    const std::string& path, bool recursive, bool mask) {
    if (!isRealFolder(path)) {
        return true;  // nothing to give access to
    }
    Command setfacl("setfacl");
    if (recursive) {
        setfacl.args({"-R", "-P"});
    }
    if (mask) {
        setfacl.arg("--mask");
    }
    return setfacl.args({"-m", "u:" + user + ":" + permissions, "--", withoutTrailingSlashes(path)})
               .deadline(kAccessEntryDeadlineMs)
               .run() == 0;
}

std::vector<AclStep> ftpAccessSteps(const std::string& webspace, const std::string& home) {
    const std::string top = singleSlashes(withSlash(webspace));
    const std::string path = singleSlashes(withSlash(home));
    std::vector<AclStep> steps;
    int count = 0;
    bool below = false;
    std::string prefix;
    for (std::size_t start = 0; start < path.size();) {
        std::size_t slash = path.find('/', start);
        const std::string component = path.substr(start, slash - start);
        if (component == "." || component == "..") {
            return {};
        }
        prefix += component + "/";
        start = slash + 1;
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

void applyWebAdminRecipe(const std::string& siteFolder, const Owner& owner,
                         const std::string& apacheUser) {
    const std::string& d = siteFolder;
    const gid_t webUsers = webUsersGroup();
    setOwnerAndMode(d, owner, 04701);
    setOwnerAndMode(d + "/www", owner, 04701);
    handOverTree(d + "/www/html", owner.uid, webUsers, 0705);
    if (isRealFolder(d + "/www/html/stats")) {
        changeMode(d + "/www/html/stats", 0707);
    }
    setOwnerAndMode(d + "/www/cgi-bin", owner, 04701);
    setOwnerAndMode(d + "/log", owner, 04501);
    setOwnerAndMode(d + "/log/httpd", owner, 04501);
    setOwnerAndMode(d + "/db", owner, 04701);
    handOverTree(d + "/special", owner.uid, webUsers, 0705);
    if (!apacheUser.empty()) {
        setAccessEntry(apacheUser, "rwx", d + "/www/html", true, true);
        setAccessEntry(apacheUser, "rwx", d + "/special", true, true);
    }
}

void applyOwnerRecipe(const std::string& siteFolder, const Owner& owner,
                      const std::string& apacheUser) {
    const std::string& d = siteFolder;
    setOwnerAndMode(d, owner, 04701);
    setOwnerAndMode(d + "/www", owner, 04701);
    handOverTree(d + "/www/html", owner.uid, webUsersGroup(), 0705);
    if (!apacheUser.empty()) {
        for (const char* folder : {"/www/html", "/www/html/stats", "/special"}) {
            setAccessEntry(apacheUser, "rwx", d + folder, true);
        }
    }
    if (isRealFolder(d + "/www/html/stats")) {
        changeMode(d + "/www/html/stats", 0707);
    }
    setOwnerAndMode(d + "/www/cgi-bin", owner, 04701);
    setOwnerAndMode(d + "/log", owner, 04501);
    setOwnerAndMode(d + "/log/httpd", owner, 04501);
    setOwnerAndMode(d + "/db", owner, 04701);
    setOwnerAndMode(d + "/special", owner, 04701);
}
