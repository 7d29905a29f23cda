// Copies a folder tree from a backup (the web content, the statistics
// configuration) into a live folder. The live tree is never written through
// a symbolic link: every entry below the target is opened relative to its
// parent without following links, files are written beside their place and
// renamed into it, and a link in the backup is restored as a link. Restored
// entries carry no set-user-ID or set-group-ID bit: a backup kept on another
// server may have been altered.
#ifndef KESTRUN_TREECOPY_H
#define KESTRUN_TREECOPY_H

#include <string>
#include <vector>

// An entry that was not copied, and why.
struct CopyProblem {
    std::string path;    // relative to the source folder; empty for the folders themselves
    std::string reason;  // errno text, or what stood in the way
};

// Copies the content of source into target (created with its parents when
// missing): folders merged, files and links replaced, entries of target that
// source lacks left alone. Files belong to the caller; their modes and
// modification times are the source's without set-id bits. Returns true when
// everything was copied; otherwise problems names each entry left out.
bool copyTreeInto(const std::string& source, const std::string& target,
                  std::vector<CopyProblem>& problems);
// The same from the open folder source (borrowed).
bool copyTreeInto(int source, const std::string& target, std::vector<CopyProblem>& problems);

#endif
