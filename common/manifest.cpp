/*
 * Writes and checks a SHA-256 manifest of a backup set. writeManifest walks the set with walkTree,
 * hashes each regular file and writes one manifestLine per file through a PendingFile named
 * MANIFEST_FILE in the set's root. checkManifest reads the manifest back through readManifest and
 * parseManifestLine, reopens each listed file beneath the root with openBeneath, and walks the
 * given folders with walkBeneath to find files the manifest lacks. A path holding a backslash,
 * line feed or carriage return is escaped, and its line starts with a backslash.
 */
#include "manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "fileops.h"
#include "pendingfile.h"
#include "safetree.h"
#include "sha256.h"
#include "sysutil.h"

namespace {

constexpr mode_t kManifestMode = 0600;
constexpr std::size_t kDigestLength = 64;

// Upper-case digits are accepted here; parseManifestLine lowers them.
bool isHexDigest(const std::string& text) {
    return text.size() == kDigestLength &&
           text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

// The added slash keeps "data" from matching "data2/x", and a path equal to a folder matches none,
// since only paths below it count.
bool isBelow(const std::string& path, const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        if (path.compare(0, folder.size() + 1, folder + "/") == 0) {
            return true;
        }
    }
    return false;
}

std::string manifestPath(const std::string& setRoot) {
    return setRoot + "/" + MANIFEST_FILE;
}

// Reads the manifest into path -> digest. Empty reason on success.
bool readManifest(const std::string& setRoot, std::map<std::string, std::string>& digests,
                  std::string& reason) {
    // The lstat comes first, so a link in the manifest's place fails with ELOOP and any other
    // irregular file with EINVAL before LineReader opens it by path.
    FileInfo info;
    int error = readFileInfo(manifestPath(setRoot), info);
    if (error == 0 && info.type != FileType::Regular) {
        error = info.type == FileType::Symlink ? ELOOP : EINVAL;
    }
    if (error != 0) {
        reason = errorText(error);
        return false;
    }
    LineReader lines(manifestPath(setRoot));
    if (!lines.isOpen()) {
        reason = errorText(errno);
        return false;
    }
    std::string line;
    for (long number = 1;; ++number) {
        LineReader::Result result = lines.next(line);
        if (result == LineReader::Result::End) {
            return true;
        }
        std::string digest;
        std::string path;
        // A read error, a malformed line, a path that is not set-relative or a repeated path
        // rejects the whole manifest, with the line number as reason.
        if (result != LineReader::Result::Line || !parseManifestLine(line, digest, path) ||
            !isSetRelativePath(path) || !digests.emplace(path, digest).second) {
            reason = "line " + std::to_string(number);
            return false;
        }
    }
}

}  // namespace

std::string manifestLine(const std::string& hexDigest, const std::string& path) {
    std::string escaped;
    bool escapes = false;
    for (char c : path) {
        if (c == '\\') {
            escaped += "\\\\";
            escapes = true;
        } else if (c == '\n') {
            escaped += "\\n";
            escapes = true;
        } else if (c == '\r') {
            escaped += "\\r";  // a reader takes a final one for a line end's
            escapes = true;
        } else {
            escaped += c;
        }
    }
    // The path a, line feed, b gives a backslash, the digest, two spaces, then a, backslash, n, b
    // and the closing line feed.
    return (escapes ? "\\" : "") + hexDigest + "  " + escaped + "\n";
}

bool parseManifestLine(const std::string& line, std::string& hexDigest, std::string& path) {
    const bool escaped = !line.empty() && line[0] == '\\';
    const std::size_t start = escaped ? 1 : 0;
    if (line.size() < start + kDigestLength + 3 ||
        !isHexDigest(line.substr(start, kDigestLength)) ||
        line.compare(start + kDigestLength, 2, "  ") != 0) {
        return false;
    }
    std::string name;
    for (std::size_t i = start + kDigestLength + 2; i < line.size(); ++i) {
        if (!escaped || line[i] != '\\') {
            name += line[i];
        } else if (i + 1 < line.size() && line[i + 1] == '\\') {
            name += line[++i];
        } else if (i + 1 < line.size() && (line[i + 1] == 'n' || line[i + 1] == 'r')) {
            name += line[++i] == 'n' ? '\n' : '\r';
        } else {
            // A backslash followed by anything else, or at the line's end, makes an escaped line
            // invalid.
            return false;
        }
    }
    hexDigest = line.substr(start, kDigestLength);
    for (char& c : hexDigest) {
        c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    }
    path = name;
    return true;
}

// Rejects empty components and "." and ".." components as well as absolute paths, so "a//b", "a/"
// and "a/../b" all fail.
bool isSetRelativePath(const std::string& path) {
    if (path.empty() || path[0] == '/') {
        return false;
    }
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
        if (part.empty() || part == "." || part == "..") {
            return false;
        }
        if (slash == std::string::npos) {
            return true;
        }
        start = slash + 1;
    }
}

int writeManifest(const std::string& setRoot, std::string& failedPath) {
    std::string content;
    int failure = 0;
    std::vector<WalkError> unreadable;
    int walked = walkTree(
        setRoot,
        [&](const TreeEntry& entry) {
            // Skips non-regular entries, the manifest and its pending copies. Once hashing has
            // failed, every later visit returns false and adds nothing, so the walk winds down
            // without further hashing.
            if (failure != 0 || entry.info.type != FileType::Regular ||
                entry.path == MANIFEST_FILE ||
                isPendingName(entry.path, MANIFEST_FILE PENDING_SUFFIX)) {
                return failure == 0;
            }
            std::string digest;
            failure = sha256File(setRoot + "/" + entry.path, digest);
            if (failure != 0) {
                failedPath = entry.path;
                return false;
            }
            content += manifestLine(digest, entry.path);
            return true;
        },
        &unreadable);
    // A hashing failure is reported first, then the first unreadable folder (the empty path for
    // the root), then walkTree's own error as "."; the manifest is written only after a clean
    // walk.
    if (failure != 0) {
        return failure;
    }
    if (!unreadable.empty()) {
        failedPath = unreadable.front().path;
        return unreadable.front().error;
    }
    if (walked != 0) {
        failedPath = ".";
        return walked;
    }
    PendingFile manifest;
    if (!manifest.open(manifestPath(setRoot), kManifestMode) || !manifest.commit(content)) {
        failedPath = MANIFEST_FILE;
        // EIO is returned when PendingFile reports no error code of its own.
        return manifest.error() != 0 ? manifest.error() : EIO;
    }
    return 0;
}

int removeManifest(const std::string& setRoot) {
    // Only from the set folder itself: a link in its place leads elsewhere.
    UniqueFd folder(::open(setRoot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        return 0;  // no set folder, no manifest of it
    }
    // An absent manifest is no failure.
    if (::unlinkat(folder.get(), MANIFEST_FILE, 0) != 0 && errno != ENOENT) {
        return errno;
    }
    // What a run killed while writing one left.
    removeLeftoversAt(folder.get(), MANIFEST_FILE PENDING_SUFFIX);
    return 0;
}

bool hasManifest(const std::string& setRoot) {
    // fstatat works beneath the opened folder without following a link, so only a regular file
    // counts.
    UniqueFd folder(::open(setRoot.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info = {};
    return folder.valid() &&
           ::fstatat(folder.get(), MANIFEST_FILE, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISREG(info.st_mode);
}

ManifestCheck checkManifest(const std::string& setRoot, const std::vector<std::string>& folders,
                            std::vector<ManifestProblem>& problems, std::string& reason) {
    FileInfo info;
    // Only ENOENT means there is no manifest; any other lstat failure reaches readManifest, which
    // reports it as Unreadable.
    if (readFileInfo(manifestPath(setRoot), info) == ENOENT) {
        return ManifestCheck::NoManifest;
    }
    std::map<std::string, std::string> digests;
    if (!readManifest(setRoot, digests, reason)) {
        return ManifestCheck::Unreadable;
    }
    // The set is somebody else's tree: every file is reached beneath its
    // root without following a link.
    UniqueFd root;
    if (int error = openFolder(setRoot, root); error != 0) {
        reason = errorText(error);
        return ManifestCheck::Unreadable;
    }
    // ENOENT marks a listed file as missing. Any other open or hashing failure, or a different
    // digest, marks it as differing. Listed files outside folders are not checked.
    for (const auto& [path, digest] : digests) {
        if (!isBelow(path, folders)) {
            continue;
        }
        std::string actual;
        UniqueFd file;
        int error = openBeneath(root.get(), path, O_RDONLY | O_NONBLOCK, file);
        if (error == 0) {
            error = sha256Fd(file.get(), actual);
        }
        if (error == ENOENT) {
            problems.push_back({MSG_MANIFEST_MISSING, path});
        } else if (error != 0 || actual != digest) {
            problems.push_back({MSG_MANIFEST_DIFFERS, path});
        }
    }
    // The second pass finds regular files that are present but not listed. A missing folder is
    // skipped, and one that cannot be opened counts as differing.
    for (const std::string& folder : folders) {
        UniqueFd top;
        int error = openBeneath(root.get(), folder, O_RDONLY | O_DIRECTORY, top);
        if (error != 0) {
            if (error != ENOENT) {
                problems.push_back({MSG_MANIFEST_DIFFERS, folder});
            }
            continue;
        }
        WalkHandlers walk;
        walk.visit = [&](const WalkEntry& entry) {
            const std::string path = folder + "/" + entry.path;
            if (S_ISREG(entry.st.st_mode) && digests.count(path) == 0) {
                problems.push_back({MSG_MANIFEST_UNLISTED, path});
            }
            return true;
        };
        walk.problem = [&](const std::string& path, int walkError) {
            if (walkError != ENOENT) {
                problems.push_back({MSG_MANIFEST_DIFFERS, folder + "/" + path});
            }
        };
        walkBeneath(top.get(), walk);
    }
    // problems is appended to and never cleared, so an entry already in it also gives Damaged.
    return problems.empty() ? ManifestCheck::Verified : ManifestCheck::Damaged;
}
