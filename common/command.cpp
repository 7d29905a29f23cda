#include "command.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>

#include "reporter.h"
#include "sysutil.h"

extern char** environ;

namespace {

// Builds the child's environment: ours, with the overrides replacing
// variables of the same name.
std::vector<std::string> childEnvironment(
    const std::vector<std::pair<std::string, std::string>>& overrides) {
    std::vector<std::string> env;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
        std::string entry(*e);
        bool overridden = false;
        for (const auto& o : overrides) {
            if (entry.compare(0, o.first.size() + 1, o.first + "=") == 0) {
                overridden = true;
                break;
            }
        }
        if (!overridden) {
            env.push_back(entry);
        }
    }
    for (const auto& o : overrides) {
        env.push_back(o.first + "=" + o.second);
    }
    return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (auto& s : strings) {
        result.push_back(s.data());
    }
    result.push_back(nullptr);
    return result;
}

void closeDescriptorsFrom(int first) {
#ifdef SYS_close_range
    if (::syscall(SYS_close_range, first, ~0U, 0) == 0) {
        return;
    }
#endif
    long max = ::sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) {
        max = 65536;
    }
    for (int fd = first; fd < max; ++fd) {
        ::close(fd);
    }
}

// In the child: only async-signal-safe calls from here to execve. Reports
// errno through the status pipe and exits if anything fails.
[[noreturn]] void execChild(pid_t parent, int folderFd, int stdinFd, int stdoutFd, bool mergeStderr,
                            int stderrFd, int statusFd, char* const* argv, char* const* envp) {
    // A group of its own, so that a deadline or our end reaches whatever it
    // starts; and its end when we are gone, even killed outright.
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) {
        ::_exit(COMMAND_NOT_EXECUTABLE);
    }
    if ((folderFd >= 0 && ::fchdir(folderFd) != 0) || ::dup2(stdinFd, STDIN_FILENO) < 0 ||
        (stdoutFd >= 0 && ::dup2(stdoutFd, STDOUT_FILENO) < 0) ||
        (mergeStderr && ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) ||
        (stderrFd >= 0 && ::dup2(stderrFd, STDERR_FILENO) < 0)) {
        int err = errno;
        writeAll(statusFd, &err, sizeof err);
        ::_exit(COMMAND_NOT_EXECUTABLE);
    }
    // Our own descriptors are not the child's business; the status pipe is
    // close-on-exec and closes itself when execve succeeds.
    if (statusFd != 3 && ::dup2(statusFd, 3) == 3) {
        ::fcntl(3, F_SETFD, FD_CLOEXEC);
        statusFd = 3;
    }
    closeDescriptorsFrom(statusFd + 1);
    // A parent that ignores SIGPIPE must not hand that to the programs it runs.
    ::signal(SIGPIPE, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    ::execvpe(argv[0], argv, envp);
    int err = errno;
    writeAll(statusFd, &err, sizeof err);
    ::_exit(err == ENOENT ? COMMAND_NOT_FOUND : COMMAND_NOT_EXECUTABLE);
}

// The children being waited for, one slot each, for a signal handler that
// must end them. Lock-free atomics, so the handler may read them.
constexpr int kChildSlots = 16;
std::atomic<pid_t> gRunningChildren[kChildSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "the signal handler reads these");
Reporter* gTimeoutReporter = nullptr;
thread_local Reporter* tTimeoutReporter = nullptr;

// Takes a free slot for pid; -1 when all are taken (the child then still
// dies with us, by its parent-death signal).
int holdChild(pid_t pid) {
    for (int slot = 0; slot < kChildSlots; ++slot) {
        pid_t empty = 0;
        if (gRunningChildren[slot].compare_exchange_strong(empty, pid)) {
            return slot;
        }
    }
    return -1;
}

void releaseChild(int slot) {
    if (slot >= 0) {
        gRunningChildren[slot].store(0);
    }
}

using Clock = std::chrono::steady_clock;

int statusOf(int status) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return COMMAND_NOT_STARTED;
}

int reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return COMMAND_NOT_STARTED;
        }
    }
    return statusOf(status);
}

int msUntil(Clock::time_point when) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(when - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, std::min<long long>(left, 1 << 30)));
}

// Reads what the child wrote, keeping at most limit bytes. False at the end
// of the output.
bool readOutput(int fd, std::string& output, std::size_t limit, bool& fits) {
    char chunk[65536];
    ssize_t n = readSome(fd, chunk, sizeof chunk);
    if (n <= 0) {
        return false;
    }
    std::size_t room = limit - output.size();
    if (static_cast<std::size_t>(n) > room) {
        output.append(chunk, room);
        fits = false;
    } else {
        output.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

// A pipe for captured output: its read end into read, its write end (for
// the child) into write. False when it cannot be made.
bool capturePipe(UniqueFd& read, UniqueFd& write) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    read.reset(fds[0]);
    write.reset(fds[1]);
    return true;
}

std::string baseName(const std::string& program) {
    std::size_t slash = program.rfind('/');
    return slash == std::string::npos ? program : program.substr(slash + 1);
}

}  // namespace

Command::Command(std::string program) : program_(std::move(program)) {}

Command& Command::arg(std::string value) {
    args_.push_back(std::move(value));
    return *this;
}

Command& Command::args(const std::vector<std::string>& values) {
    args_.insert(args_.end(), values.begin(), values.end());
    return *this;
}

Command& Command::setEnv(std::string name, std::string value) {
    env_.emplace_back(std::move(name), std::move(value));
    return *this;
}

Command& Command::stdinFrom(std::string path) {
    stdinPath_ = std::move(path);
    return *this;
}

Command& Command::stdoutTo(std::string path, mode_t mode) {
    out_ = Out::File;
    stdoutPath_ = std::move(path);
    stdoutMode_ = mode;
    return *this;
}

Command& Command::stdoutToFd(int fd) {
    out_ = Out::Fd;
    stdoutFd_ = fd;
    return *this;
}

Command& Command::captureOutput(std::string* output, std::size_t limit) {
    out_ = Out::Capture;
    output_ = output;
    captureLimit_ = limit;
    return *this;
}

Command& Command::captureErrors(std::string* errors, std::size_t limit) {
    captureErrors_ = true;
    output_ = errors;
    captureLimit_ = limit;
    return *this;
}

Command& Command::stdinFromFd(int fd) {
    stdinFd_ = fd;
    return *this;
}

Command& Command::workingFolder(std::string folder) {
    workingFolder_ = std::move(folder);
    return *this;
}

Command& Command::deadline(int ms) {
    deadlineMs_ = ms;
    return *this;
}

Command& Command::noProgressDeadline(int ms, std::function<long long()> progress) {
    noProgressMs_ = ms;
    progress_ = std::move(progress);
    return *this;
}

void Command::setTimeoutReporter(Reporter* reporter) {
    gTimeoutReporter = reporter;
}

void Command::setThreadTimeoutReporter(Reporter* reporter) {
    tTimeoutReporter = reporter;
}

void Command::killRunningChild(int signo) {
    for (std::atomic<pid_t>& slot : gRunningChildren) {
        const pid_t child = slot.load();
        if (child > 0) {
            ::kill(-child, signo);
            ::kill(child, signo);
        }
    }
}

Command& Command::mergeStderr() {
    mergeStderr_ = true;
    return *this;
}

Command& Command::quiet() {
    out_ = Out::Null;
    mergeStderr_ = true;
    return *this;
}

std::vector<std::string> Command::argv() const {
    std::vector<std::string> all;
    all.reserve(args_.size() + 1);
    all.push_back(program_);
    all.insert(all.end(), args_.begin(), args_.end());
    return all;
}

int Command::run() {
    if (output_ != nullptr) {
        output_->clear();
    }
    if (program_.empty()) {
        return COMMAND_NOT_FOUND;
    }
    // One captured stream: error output cannot also go where output goes.
    if (captureErrors_ && (out_ == Out::Capture || mergeStderr_)) {
        return COMMAND_NOT_STARTED;
    }
    std::vector<std::string> argvStrings = argv();
    std::vector<std::string> envStrings = childEnvironment(env_);
    std::vector<char*> argvPtrs = pointers(argvStrings);
    std::vector<char*> envPtrs = pointers(envStrings);

    UniqueFd input(stdinFd_ >= 0 ? ::fcntl(stdinFd_, F_DUPFD_CLOEXEC, 0)
                                 : ::open(stdinPath_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!input.valid()) {
        return COMMAND_NOT_STARTED;
    }
    UniqueFd folder;
    if (!workingFolder_.empty()) {
        folder.reset(
            ::open(workingFolder_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder.valid()) {
            return COMMAND_NOT_STARTED;
        }
    }
    UniqueFd outWrite;
    UniqueFd outRead;  // the captured stream, output or error
    UniqueFd errWrite;
    if (out_ == Out::File) {
        outWrite.reset(
            ::open(stdoutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, stdoutMode_));
    } else if (out_ == Out::Fd) {
        outWrite.reset(stdoutFd_ >= 0 ? ::fcntl(stdoutFd_, F_DUPFD_CLOEXEC, 0) : -1);
    } else if (out_ == Out::Null) {
        outWrite.reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    } else if (out_ == Out::Capture) {
        capturePipe(outRead, outWrite);
    }
    if ((out_ != Out::Inherit && !outWrite.valid()) ||
        (captureErrors_ && !capturePipe(outRead, errWrite))) {
        return COMMAND_NOT_STARTED;
    }
    int statusPipe[2];
    if (::pipe2(statusPipe, O_CLOEXEC) != 0) {
        return COMMAND_NOT_STARTED;
    }
    UniqueFd statusRead(statusPipe[0]);
    UniqueFd statusWrite(statusPipe[1]);

    const pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        return COMMAND_NOT_STARTED;
    }
    if (pid == 0) {
        execChild(parent, folder.get(), input.get(), outWrite.get(), mergeStderr_, errWrite.get(),
                  statusWrite.get(), argvPtrs.data(), envPtrs.data());
    }
    ::setpgid(pid, pid);  // as the child does: whichever comes first
    const int slot = holdChild(pid);
    statusWrite.reset();
    outWrite.reset();
    errWrite.reset();
    input.reset();

    int childErrno = 0;
    bool execFailed = readSome(statusRead.get(), &childErrno, sizeof childErrno) ==
                      static_cast<ssize_t>(sizeof childErrno);
    bool fits = true;
    bool timedOut = false;
    int status = wait(pid, outRead, fits, timedOut);
    releaseChild(slot);
    if (execFailed) {
        return childErrno == ENOENT ? COMMAND_NOT_FOUND : COMMAND_NOT_EXECUTABLE;
    }
    if (timedOut) {
        Reporter* reporter = tTimeoutReporter != nullptr ? tTimeoutReporter : gTimeoutReporter;
        if (reporter != nullptr) {
            reporter->failure(MSG_COMMAND_TIMED_OUT + baseName(program_));
        }
        return COMMAND_TIMED_OUT;
    }
    if (!fits) {
        return COMMAND_OUTPUT_TOO_LARGE;
    }
    return status;
}

int Command::wait(pid_t pid, UniqueFd& output, bool& fits, bool& timedOut) {
    UniqueFd exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!exited.valid()) {
        return COMMAND_NOT_STARTED;  // cannot happen on the kernels we run on
    }
    std::string sink;
    std::string& captured = output_ != nullptr ? *output_ : sink;
    const Clock::time_point started = Clock::now();
    const Clock::time_point end = deadlineMs_ > 0 ? started + std::chrono::milliseconds(deadlineMs_)
                                                  : Clock::time_point::max();
    long long progress = progress_ ? progress_() : 0;
    Clock::time_point lastProgress = started;
    bool running = true;
    // Waits for the child's end and the end of its output (a grandchild may
    // keep the pipe open), within the deadlines.
    while (running || output.valid()) {
        Clock::time_point wake = end;
        if (noProgressMs_ > 0) {
            // Progress is looked at once a second.
            wake = std::min({wake, lastProgress + std::chrono::milliseconds(noProgressMs_),
                             Clock::now() + std::chrono::seconds(1)});
        }
        struct pollfd fds[2] = {{exited.get(), POLLIN, 0}, {output.get(), POLLIN, 0}};
        int ready = ::poll(fds, output.valid() ? 2 : 1,
                           wake == Clock::time_point::max() ? -1 : msUntil(wake));
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (fds[0].revents != 0) {
            running = false;
        }
        if (output.valid() && fds[1].revents != 0 &&
            !readOutput(output.get(), captured, captureLimit_, fits)) {
            output.reset();
        }
        if (noProgressMs_ > 0) {
            long long now = progress_();
            if (now > progress) {
                progress = now;
                lastProgress = Clock::now();
            }
        }
        const Clock::time_point now = Clock::now();
        if (now >= end ||
            (noProgressMs_ > 0 && now >= lastProgress + std::chrono::milliseconds(noProgressMs_))) {
            timedOut = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            output.reset();
            break;
        }
    }
    return reap(pid);
}
