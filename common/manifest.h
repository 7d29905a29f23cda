// The integrity manifest of a backup set: "manifest.sha256" at the set root,
// the SHA-256 and path of every regular file of the set in the format
// `sha256sum -c` reads, written last and only by a run that completed. Its
// presence marks a set as complete; the restore checks a role's files
// against it before restoring the role.
#ifndef OVIX_COMMON_MANIFEST_H
#define OVIX_COMMON_MANIFEST_H

#include <string>
#include <vector>

#define MANIFEST_FILE "manifest.sha256"

// Printed when a role's files are checked.
#define MSG_MANIFEST_NOT_VERIFIED "Backup set has no manifest.sha256, not verified: "
#define MSG_MANIFEST_UNREADABLE "manifest.sha256 cannot be read: "
#define MSG_MANIFEST_MISSING "Backup file missing: "
#define MSG_MANIFEST_DIFFERS "Backup file differs from manifest.sha256: "
#define MSG_MANIFEST_UNLISTED "Backup file not in manifest.sha256: "
#define MSG_MANIFEST_ROLE_REFUSED "Role not restored, its backup files are damaged: "

// One line of the manifest, with its line feed: "<digest>  <path>\n". A path
// holding "\", a line feed or a carriage return is written as sha256sum
// writes it: the line starts with "\" and the path has "\\" for "\", "\n"
// for a line feed and "\r" for a carriage return.
std::string manifestLine(const std::string& hexDigest, const std::string& path);

// Reads one line (without its line feed) as manifestLine writes it. False
// for anything else: a digest that is not 64 hexadecimal digits, a missing
// separator, an empty path or an unknown escape.
bool parseManifestLine(const std::string& line, std::string& hexDigest, std::string& path);

// True for a path a manifest may name: relative, without empty, "." or ".."
// parts, so that it stays inside the set.
bool isSetRelativePath(const std::string& path);

// Writes setRoot/manifest.sha256 for every regular file below setRoot (links
// and other entries are not files of the set; the manifest itself is left
// out), replacing any earlier one whole. Returns 0, or the errno value of
// the first failure with failedPath naming what failed (no manifest then).
int writeManifest(const std::string& setRoot, std::string& failedPath);

// Removes setRoot/manifest.sha256: a run that writes into a set makes it
// incomplete until it writes a new one. Returns 0 (also when there was none,
// or setRoot is no real folder: nothing is removed through a link) or the
// errno value. The temporary manifest of a killed run goes too.
int removeManifest(const std::string& setRoot);

// True when the real folder setRoot holds a manifest (a regular file, not a
// link).
bool hasManifest(const std::string& setRoot);

enum class ManifestCheck {
    Verified,    // every file of the folders is as the manifest says
    NoManifest,  // the set has none: made before manifests, or never completed
    Unreadable,  // the manifest is a link, unreadable or malformed
    Damaged,     // a file is missing, differs or is not listed; see problems
};

// One file that is not as the manifest says: the message and its path.
struct ManifestProblem {
    const char* what;  // MSG_MANIFEST_MISSING, _DIFFERS or _UNLISTED
    std::string path;  // relative to the set root
};

// Checks the files below the given folders of the set (relative, such as
// "db") against the manifest: every listed file must be there with its
// digest, and every regular file there must be listed. reason receives why
// an Unreadable manifest could not be used.
ManifestCheck checkManifest(const std::string& setRoot, const std::vector<std::string>& folders,
                            std::vector<ManifestProblem>& problems, std::string& reason);

#endif
