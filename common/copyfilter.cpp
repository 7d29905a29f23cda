/*
 * Answers, for an entry met while a tree is copied, whether the filter leaves it out. Each test
 * reads only the filter's fields, so one filter serves any number of copies.
 */
#include "copyfilter.h"

#include <algorithm>

bool CopyFilter::topEntryFiltered(const std::string& name, bool folder) const {
    // A dot name is left out only when skipTopDotEntries is set; the empty test keeps name[0] from
    // reading an empty name.
    return (skipTopDotEntries && !name.empty() && name[0] == '.') || (topFoldersOnly && !folder);
}

bool CopyFilter::folderFiltered(const std::string& name) const {
    return std::find(dirFilter.begin(), dirFilter.end(), name) != dirFilter.end();
}

bool CopyFilter::fileFiltered(const std::string& name) const {
    for (const std::string& ending : fileFilter) {
        // Each entry is compared with the tail of the name: ".log" leaves out "a.log" but not
        // "log", which is shorter than the entry.
        if (!ending.empty() && ending.size() <= name.size() &&
            name.compare(name.size() - ending.size(), ending.size(), ending) == 0) {
            return true;
        }
    }
    return false;
}
