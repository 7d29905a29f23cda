// What a copy of a hosted tree leaves out: the filter of the webspace (and of
// the mail store), shared by the local copy and by every remote target.
#ifndef OVIX_COMMON_COPYFILTER_H
#define OVIX_COMMON_COPYFILTER_H

#include <string>
#include <vector>

struct CopyFilter {
    std::vector<std::string> dirFilter;   // folder names, left out at any depth
    std::vector<std::string> fileFilter;  // name endings (".log"), left out at any depth
    bool skipTopDotEntries = false;       // names beginning with "." directly in the root
    bool topFoldersOnly = false;          // files and links directly in the root left out

    // True when an entry directly in the root is left out, by its name and
    // whether it is a folder (skipTopDotEntries, topFoldersOnly).
    bool topEntryFiltered(const std::string& name, bool folder) const;
    // True when a folder of this name is left out: the name equals an entry.
    bool folderFiltered(const std::string& name) const;
    // True when a file (or link) of this name is left out: the name ends
    // with an entry. Empty entries leave out nothing.
    bool fileFiltered(const std::string& name) const;
};

#endif
