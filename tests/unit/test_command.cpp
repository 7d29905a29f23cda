/*
 * Tests Command, a builder that runs a program with a literal argument list, optional
 * redirections, captured output or errors and deadlines, and returns the exit status or a
 * COMMAND_* code. Each test gets its own folder from mkdtemp in SetUp, and TearDown removes it by
 * running rm through Command itself. Many checks look past the returned status at side effects: a
 * marker file that a shell would create, process entries under /proc, descriptor offsets and file
 * modes. The helpers split NUL-separated output and poll pid files and /proc, so that processes
 * started by child shells can be found and watched.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "command.h"
#include "reporter.h"

namespace {

class CommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array; ASSERT_NE
        // stops the test when no folder could be made.
        char pattern[] = "/tmp/ovixcmd-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    // The -- keeps the folder name from being read as an option, and -rf also removes the marker
    // files and outputs the tests leave inside it.
    void TearDown() override { Command("rm").arg("-rf").arg("--").arg(dir_).run(); }

    std::string read(const std::string& path) {
        // Binary mode keeps bytes such as NUL and line feeds exactly as written, so whole files
        // compare byte for byte.
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    // Texts that would do harm if any shell saw them. Each one writes the
    // file "pwned" in the test folder if it is ever run.
    std::vector<std::string> hostile() const {
        // The marker path lies inside dir_, so a run that did happen leaves a file the checks can
        // see and TearDown removes.
        const std::string touch = "touch " + dir_ + "/pwned";
        return {
            "; " + touch,
            "$(" + touch + ")",
            "`" + touch + "`",
            "| " + touch,
            "&& " + touch,
            "a b  c",
            " leading and trailing ",
            "it's \"quoted\"",
            "-rf",
            "--help",
            "line\nbreak\n" + touch,
            "*",
            "~root",
            "$HOME ${PATH}",
            "back\\slash",
            "",
            "\t",
            "\xc3\xbc\xff",
        };
    }

    std::string dir_;
};

// Returns each piece that is followed by a NUL and drops any text after the last one; for example
// "a\0\0b\0" gives {"a", "", "b"} and "x" gives nothing. This matches printf's "%s\0" output,
// where every item ends in a NUL, so an empty argument still shows up as an empty piece.
std::vector<std::string> splitNul(const std::string& s) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    std::size_t nul;
    while ((nul = s.find('\0', start)) != std::string::npos) {
        parts.push_back(s.substr(start, nul - start));
        start = nul + 1;
    }
    return parts;
}

}  // namespace

TEST_F(CommandTest, HostileArgumentsArriveLiterallyAndRunNothing) {
    for (const auto& text : hostile()) {
        std::string out;
        int status =
            Command("printf").arg("%s\\0").arg(text).arg("after").captureOutput(&out).run();
        EXPECT_EQ(status, 0) << text;
        EXPECT_EQ(splitNul(out), (std::vector<std::string>{text, "after"})) << text;
    }
    // A hostile text as the program name is looked for as a file, never run
    // through a shell.
    for (const auto& text : hostile()) {
        Command(text).quiet().run();
    }
    // access fails when the marker is absent, which shows that no text in either loop was run as a
    // command.
    EXPECT_NE(access((dir_ + "/pwned").c_str(), F_OK), 0);
}

TEST_F(CommandTest, ReportsExitStatusSignalAndStartFailures) {
    EXPECT_EQ(Command("true").run(), 0);
    EXPECT_EQ(Command("sh").arg("-c").arg("exit 3").run(), 3);
    // The shell kills itself with signal 9, and run reports a death by signal as 128 plus the
    // signal number, here 137.
    EXPECT_EQ(Command("sh").arg("-c").arg("kill -9 $$").run(), 128 + 9);
    // A name looked up on the search path and a missing path both give COMMAND_NOT_FOUND, a folder
    // gives COMMAND_NOT_EXECUTABLE, and an empty name counts as not found.
    EXPECT_EQ(Command("no-such-program-ovix").run(), COMMAND_NOT_FOUND);
    EXPECT_EQ(Command(dir_ + "/missing").run(), COMMAND_NOT_FOUND);
    EXPECT_EQ(Command(dir_).run(), COMMAND_NOT_EXECUTABLE);
    EXPECT_EQ(Command("").run(), COMMAND_NOT_FOUND);
    // Redirection files that cannot be opened give COMMAND_NOT_STARTED: a missing input file, or
    // an output file in a folder that does not exist.
    EXPECT_EQ(Command("cat").stdinFrom(dir_ + "/missing").run(), COMMAND_NOT_STARTED);
    EXPECT_EQ(Command("true").stdoutTo(dir_ + "/no/such/folder/out").run(), COMMAND_NOT_STARTED);
}

TEST_F(CommandTest, FeedsStandardInputAndWritesStandardOutput) {
    { std::ofstream(dir_ + "/in", std::ios::binary) << "dump\0data\n"; }
    // 0640 is the mode asked for when the output file is created; the check below expects it after
    // the umask has cleared bits.
    EXPECT_EQ(Command("cat").stdinFrom(dir_ + "/in").stdoutTo(dir_ + "/out", 0640).run(), 0);
    EXPECT_EQ(read(dir_ + "/out"), read(dir_ + "/in"));
    struct stat st;
    ASSERT_EQ(stat((dir_ + "/out").c_str(), &st), 0);
    // umask(umask(0)) reads the mask by setting 0 and then putting the old one back; with a mask
    // of 022 the expected mode stays 0640, with 077 it becomes 0600.
    EXPECT_EQ(st.st_mode & 0777, 0640u & ~umask(umask(0)));

    // Without a file, standard input is empty rather than our own.
    std::string out;
    // cat returns at once with nothing to print only when its input is already at end of input.
    EXPECT_EQ(Command("cat").captureOutput(&out).run(), 0);
    EXPECT_EQ(out, "");
}

TEST_F(CommandTest, CapturedOutputIsBoundedNotCut) {
    std::string out;
    EXPECT_EQ(
        Command("head").arg("-c").arg("5000").arg("/dev/zero").captureOutput(&out, 5000).run(), 0);
    // The limit is inclusive: exactly 5000 bytes succeed and are all kept.
    EXPECT_EQ(out.size(), 5000u);
    // One byte over the limit fails the whole run with COMMAND_OUTPUT_TOO_LARGE instead of
    // returning output that was cut short.
    EXPECT_EQ(
        Command("head").arg("-c").arg("5001").arg("/dev/zero").captureOutput(&out, 5000).run(),
        COMMAND_OUTPUT_TOO_LARGE);
    // Standard error joins the capture only when asked.
    EXPECT_EQ(Command("sh")
                  .arg("-c")
                  .arg("echo out; echo err >&2")
                  .captureOutput(&out)
                  .mergeStderr()
                  .run(),
              0);
    // Both lines arrive in the order the shell wrote them because they share one capture.
    EXPECT_EQ(out, "out\nerr\n");
}

TEST_F(CommandTest, SecretsTravelInTheEnvironment) {
    std::string out;
    // The secret holds a space, quotes and $(id), which a shell would split or run; passed as a
    // variable and printed with printf '%s', it must come back byte for byte.
    const std::string secret = "pa ss'$(id)\"";
    EXPECT_EQ(Command("sh")
                  .arg("-c")
                  .arg("printf '%s' \"$MYSQL_PWD\"")
                  .setEnv("MYSQL_PWD", secret)
                  .captureOutput(&out)
                  .run(),
              0);
    EXPECT_EQ(out, secret);
    // An override replaces an inherited variable instead of adding a second.
    setenv("OVIX_TEST_VAR", "old", 1);
    EXPECT_EQ(Command("sh")
                  .arg("-c")
                  .arg("env | grep -c '^OVIX_TEST_VAR='; printf %s \"$OVIX_TEST_VAR\"")
                  .setEnv("OVIX_TEST_VAR", "new")
                  .captureOutput(&out)
                  .run(),
              0);
    EXPECT_EQ(out, "1\nnew");
    unsetenv("OVIX_TEST_VAR");
}

TEST_F(CommandTest, ChildGetsNoDescriptorsOfOurs) {
    int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(leaked, 0);
    std::string out;
    // ls holds one descriptor of its own for the folder it lists.
    EXPECT_EQ(Command("ls").arg("/proc/self/fd").captureOutput(&out).run(), 0);
    // Closed only after the run, so the descriptor was open while the child started.
    close(leaked);
    // Only the three standard streams and the descriptor ls opens for its listing may appear; a
    // descriptor passed down from this process would add another number.
    EXPECT_EQ(out, "0\n1\n2\n3\n");
}

namespace {

// Checks /proc/<pid>/stat every 20 ms for up to withinMs, so 2000 means about 100 checks over 2 s.
// The stat line reads "pid (name) state ...", so ") Z " matches the zombie state. Returns false if
// the process is still alive at the end.
bool processGone(pid_t pid, int withinMs) {
    for (int waited = 0; waited < withinMs; waited += 20) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        // Gone, or a zombie waiting for a parent that never comes.
        if (!stat || line.find(") Z ") != std::string::npos) {
            return true;
        }
        usleep(20000);
    }
    return false;
}

pid_t waitForPidFile(const std::string& path) {
    // Polls up to 250 times at 20 ms, about 5 s, for a positive pid in the file, since the child
    // shell writes it some time after it starts; returns 0 if none appears, which the callers'
    // ASSERT_GT turns into a failure.
    for (int i = 0; i < 250; ++i) {
        std::ifstream in(path);
        pid_t pid = 0;
        if (in >> pid && pid > 0) {
            return pid;
        }
        usleep(20000);
    }
    return 0;
}

}  // namespace

TEST_F(CommandTest, ADeadlineEndsTheChildAndWhatItStarted) {
    const std::string pidFile = dir_ + "/background";
    std::ostringstream said;
    Reporter reporter(said);
    // The reporter is set through a static call and cleared right after the run, before said goes
    // out of scope.
    Command::setTimeoutReporter(&reporter);
    auto started = std::chrono::steady_clock::now();
    int status = Command("sh")
                     .args({"-c", "sleep 30 & echo $! > \"$0\"; sleep 30", pidFile})
                     .deadline(300)
                     .run();
    Command::setTimeoutReporter(nullptr);
    EXPECT_EQ(status, COMMAND_TIMED_OUT);
    // Well under 5 s shows the run did not wait for either 30 s sleep.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(said.str(), "Command timed out: sh\n");
    pid_t background = waitForPidFile(pidFile);
    ASSERT_GT(background, 0);
    // The background sleep is not a child of this process, so processGone also accepts a zombie
    // left waiting for another parent.
    EXPECT_TRUE(processGone(background, 2000));

    // Within its deadline a program ends as it would without one.
    std::string out;
    EXPECT_EQ(Command("echo").arg("hi").captureOutput(&out).deadline(5000).run(), 0);
    EXPECT_EQ(out, "hi\n");
}

TEST_F(CommandTest, NoProgressDeadlineWatchesGrowthNotTotalTime) {
    const std::string file = dir_ + "/growing";
    // Returns 0 while the file does not exist, so the first append counts as growth.
    auto size = [file]() -> long long {
        struct stat st;
        return ::stat(file.c_str(), &st) == 0 ? st.st_size : 0;
    };
    // Grows for about 2.4 s, longer than the 1.5 s without progress allowed.
    EXPECT_EQ(Command("sh")
                  .args({"-c", "for i in 1 2 3 4 5 6; do echo x >> \"$0\"; sleep 0.4; done", file})
                  .noProgressDeadline(1500, size)
                  .run(),
              0);
    // Stops growing, then hangs.
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Command("sh")
                  .args({"-c", "echo x >> \"$0\"; sleep 0.3; echo x >> \"$0\"; sleep 30", file})
                  .noProgressDeadline(1000, size)
                  .run(),
              COMMAND_TIMED_OUT);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(1200));
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST_F(CommandTest, ChildrenDieWithTheirParent) {
    const std::string pidFile = dir_ + "/child";
    pid_t parent = fork();
    ASSERT_GE(parent, 0);
    if (parent == 0) {
        // The forked copy of this process blocks in run while its shell replaces itself with sleep
        // through exec, so the pid written to the file stays the sleep's.
        Command("sh").args({"-c", "echo $$ > \"$0\"; exec sleep 30", pidFile}).run();
        _exit(0);
    }
    pid_t child = waitForPidFile(pidFile);
    ASSERT_GT(child, 0);
    // SIGKILL gives the forked copy no chance to run any cleanup, so the sleep ending afterwards
    // shows the child is tied to its parent's death.
    kill(parent, SIGKILL);
    // Reaped so that it does not stay a zombie of this process.
    waitpid(parent, nullptr, 0);
    EXPECT_TRUE(processGone(child, 3000));
}

TEST_F(CommandTest, InputFromAnOpenDescriptorIsConsumedThroughIt) {
    const std::string file = dir_ + "/input";
    // The temporary stream is flushed and closed at the end of this statement, before the file is
    // opened below.
    std::ofstream(file) << "line one\nline two\n";
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    std::string out;
    // O_CLOEXEC on the descriptor does not stop stdinFromFd from handing it to cat as standard
    // input.
    EXPECT_EQ(Command("cat").stdinFromFd(fd).captureOutput(&out).run(), 0);
    EXPECT_EQ(out, "line one\nline two\n");
    // Each line is 9 bytes, so reading both moves the offset to 18.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 18);  // the shared offset shows what was read
    close(fd);
}

TEST_F(CommandTest, OutputIntoAnOpenDescriptorAfterWhatItHoldsAndErrorsApart) {
    const std::string file = dir_ + "/dump";
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // These 5 bytes come first; the child writes after them instead of from the start, leaving the
    // offset at 5 + 4 + 5 = 14.
    ASSERT_EQ(write(fd, "head\n", 5), 5);
    // The stale text shows that capturing replaces the string instead of appending to it.
    std::string errors = "earlier";
    EXPECT_EQ(Command("sh")
                  .arg("-c")
                  .arg("echo out; echo err >&2; echo more")
                  .stdoutToFd(fd)
                  .captureErrors(&errors)
                  .run(),
              0);
    EXPECT_EQ(read(file), "head\nout\nmore\n");
    EXPECT_EQ(errors, "err\n");
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 14);  // the shared offset moved past what it wrote
    close(fd);

    // Error output is bounded as output is.
    EXPECT_EQ(Command("sh")
                  .arg("-c")
                  .arg("head -c 5001 /dev/zero >&2")
                  .captureErrors(&errors, 5000)
                  .run(),
              COMMAND_OUTPUT_TOO_LARGE);
    // The first 5000 bytes are kept even though the run reports COMMAND_OUTPUT_TOO_LARGE.
    EXPECT_EQ(errors.size(), 5000u);
}

TEST_F(CommandTest, ErrorsCapturedAloneOrNotAtAll) {
    // Error output has one place to go: asked to go to two, nothing runs.
    const std::string touch = "touch " + dir_ + "/ran";
    // Builds a fresh Command each time, so one case's settings never carry into the next.
    auto touching = [&touch]() -> Command { return Command("sh").arg("-c").arg(touch); };
    std::string out;
    std::string errors;
    EXPECT_EQ(touching().captureOutput(&out).captureErrors(&errors).run(), COMMAND_NOT_STARTED);
    EXPECT_EQ(touching().captureErrors(&errors).mergeStderr().run(), COMMAND_NOT_STARTED);
    // Combining quiet() with captureErrors, or giving -1 as the output descriptor, is refused in
    // the same way.
    EXPECT_EQ(touching().quiet().captureErrors(&errors).run(), COMMAND_NOT_STARTED);
    EXPECT_EQ(touching().stdoutToFd(-1).run(), COMMAND_NOT_STARTED);
    // The missing marker shows the shell never ran in any of the four cases.
    EXPECT_NE(access((dir_ + "/ran").c_str(), F_OK), 0);
}
