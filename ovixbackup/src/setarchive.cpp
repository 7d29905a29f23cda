#include "setarchive.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "command.h"
#include "fileops.h"
#include "sysutil.h"

int archiveBackupSet(const std::string& location, const std::string& setName,
                     const std::string& archivePath, std::string& error) {
    // The archive's name is taken first, so that nothing planted there is
    // written through.
    UniqueFd claim(::open(archivePath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600));
    if (!claim.valid()) {
        error = errorText(errno);
        return errno;
    }
    claim.reset();
    ::unlink(archivePath.c_str());
    std::string output;
    int status = Command("zip")
                     .args({"-r", "-q", archivePath, "--", setName})
                     .workingFolder(location)
                     .captureOutput(&output)
                     .mergeStderr()
                     .noProgressDeadline(kNoProgressDeadlineMs,
                                         [&archivePath] { return fileSize(archivePath); })
                     .run();
    if (status != 0) {
        ::unlink(archivePath.c_str());
        error = output.empty() ? "zip ended with " + std::to_string(status) : output;
        return EIO;
    }
    return 0;
}
