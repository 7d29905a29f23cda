// The one way the suite runs external programs. The program and each
// argument are separate values handed to execve unchanged: no shell ever sees
// a name that came from the Ovix Server, a backup set or a file. The child
// gets /dev/null (or a named file) as standard input, no descriptors of ours
// beyond the standard three, and our environment plus any variables set here
// (how secrets such as database passwords reach a child without appearing on
// its command line).
#ifndef OVIX_COMMON_COMMAND_H
#define OVIX_COMMON_COMMAND_H

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// Results of Command::run besides a program's own exit status (0 to 255) and
// 128 + signal number for a program killed by a signal.
constexpr int COMMAND_NOT_STARTED = -1;       // fork, pipe or a redirection failed
constexpr int COMMAND_OUTPUT_TOO_LARGE = -2;  // captured output passed its limit
constexpr int COMMAND_TIMED_OUT = -3;         // a deadline passed; the child's group was killed
constexpr int COMMAND_NOT_FOUND = 127;        // as a shell reports it
constexpr int COMMAND_NOT_EXECUTABLE = 126;

// Printed (and logged, by the daemon) when a deadline ends a program,
// followed by the program's name.
#define MSG_COMMAND_TIMED_OUT "Command timed out: "

// Deadlines of the suite's children, in milliseconds.
constexpr int kQuickToolDeadlineMs = 10 * 1000;       // which, locale, idn, clear
constexpr int kServiceScriptDeadlineMs = 300 * 1000;  // init scripts of the services
constexpr int kNoProgressDeadlineMs = 600 * 1000;     // dumps and loads: no progress for this long
constexpr int kRemoveDeadlineMs = 3600 * 1000;        // removing an old backup set

class Reporter;
class UniqueFd;

// Captured output beyond this is refused rather than cut silently.
constexpr std::size_t kDefaultCaptureLimit = 16 * 1024 * 1024;

class Command {
public:
    // program is looked up in PATH when it holds no "/".
    explicit Command(std::string program);

    Command& arg(std::string value);
    Command& args(const std::vector<std::string>& values);
    // Sets (or overrides) one variable of the child's environment.
    Command& setEnv(std::string name, std::string value);
    // Standard input from a file instead of /dev/null.
    Command& stdinFrom(std::string path);
    // Standard output into a file, created or truncated with the given mode.
    Command& stdoutTo(std::string path, mode_t mode = 0600);
    // Standard output into an open descriptor (borrowed: it stays open, and
    // the child writes at its file offset, which moves as it writes).
    Command& stdoutToFd(int fd);
    // Standard output captured into *output (replaced), at most limit bytes.
    Command& captureOutput(std::string* output, std::size_t limit = kDefaultCaptureLimit);
    // Standard error captured into *errors (replaced), at most limit bytes,
    // while standard output goes where it is sent otherwise. Not together
    // with captureOutput, mergeStderr or quiet: such a run is not started.
    Command& captureErrors(std::string* errors, std::size_t limit = kDefaultCaptureLimit);
    // Standard error goes wherever standard output goes.
    Command& mergeStderr();
    // Standard output and error discarded.
    Command& quiet();
    // Standard input from an open descriptor (borrowed: it stays open and
    // its file offset moves as the child reads).
    Command& stdinFromFd(int fd);
    // Runs the child in folder (opened without following a final link;
    // the run fails with COMMAND_NOT_STARTED when it cannot be opened).
    Command& workingFolder(std::string folder);

    // Ends the child (its whole process group) when it has run for ms.
    Command& deadline(int ms);
    // Ends the child when progress() has not grown for ms: for work whose
    // length nobody can know, such as a dump (its file grows) or a load (its
    // input is consumed).
    Command& noProgressDeadline(int ms, std::function<long long()> progress);

    // Where expired deadlines are told ("Command timed out: <program>", a
    // failure line); nullptr for nowhere. One for the process: the run or
    // dialogue that is going on.
    static void setTimeoutReporter(Reporter* reporter);
    // The same for commands run by the calling thread alone, over the one of
    // the process (nullptr: the process's again): a thread that works beside
    // the run tells its own reporter, which the run's thread replays.
    static void setThreadTimeoutReporter(Reporter* reporter);

    // Kills the process groups of the children being waited for, if any
    // (several threads may each wait for one). Only async-signal-safe calls:
    // for a handler of a signal that ends us.
    static void killRunningChild(int signo);

    // Runs the program and waits for it. The child leads a process group of
    // its own and is killed when this process dies. Returns its exit status,
    // 128 + the signal that ended it, COMMAND_NOT_FOUND /
    // COMMAND_NOT_EXECUTABLE when it could not be executed,
    // COMMAND_NOT_STARTED when the child could not be set up,
    // COMMAND_OUTPUT_TOO_LARGE (after the child ended) when the captured
    // output passed its limit, or COMMAND_TIMED_OUT when a deadline ended it.
    int run();

    // The program followed by its arguments, as execve receives them.
    std::vector<std::string> argv() const;

private:
    enum class Out { Inherit, File, Fd, Capture, Null };

    // Waits for the child and reads its captured output; see run().
    int wait(pid_t pid, UniqueFd& output, bool& fits, bool& timedOut);

    std::string program_;
    std::vector<std::string> args_;
    std::vector<std::pair<std::string, std::string>> env_;
    std::string stdinPath_ = "/dev/null";
    int stdinFd_ = -1;
    std::string workingFolder_;
    int deadlineMs_ = 0;
    int noProgressMs_ = 0;
    std::function<long long()> progress_;
    Out out_ = Out::Inherit;
    std::string stdoutPath_;
    mode_t stdoutMode_ = 0600;
    int stdoutFd_ = -1;
    std::string* output_ = nullptr;  // what is captured: standard output, or error
    std::size_t captureLimit_ = kDefaultCaptureLimit;
    bool mergeStderr_ = false;
    bool captureErrors_ = false;
};

#endif
