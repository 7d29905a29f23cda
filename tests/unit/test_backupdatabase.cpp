// The database role alone: a temporary backup location, a stand-in dump
// tool and service script, no Ovix Server and no database server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "backupdatabase.h"
#include "command.h"
#include "dumpdefaults.h"
#include "fileops.h"

namespace {

// The password holds a command substitution and both kinds of quote, so it would change or show up
// wherever it passed through a shell or into an argument list; the tests look for it in the calls
// files and require its only place to be after "env=", where the scripts write MYSQL_PWD.
const char* const kPassword = "pw $(touch /tmp/x) 'q\"";

// Writes its arguments (one per line) and MYSQL_PWD to calls, in one write
// (dumps run side by side), then the dump on its standard output; the
// database "broken" gets half a dump and a failure, "slow" waits without
// writing anything.
const char* const kFakeDump = R"SH(#!/bin/sh
call=
for a in "$@"; do
    call="$call$a
"
done
printf '%senv=%s\n' "$call" "$MYSQL_PWD" >> "$CALLS"
for last in "$@"; do :; done
[ "$last" = slow ] && sleep 5
case " $* " in *" --events "*) events=yes ;; esac
if [ "$last" = noevents ] && [ -n "$events" ]; then
    echo "mysqldump: Couldn't execute 'show events': Access denied for user 'a'@'h' (1044)" >&2
    exit 2
fi
printf -- '-- dump of %s\n' "$last"
[ "$last" = broken ] && exit 2
exit 0
)SH";

// Writes its arguments and MYSQL_PWD to client-calls. Asked for the
// databases' defaults, answers with the file DEFAULTS; asked which
// databases lock, names "myism" as the one with a table that is not InnoDB.
const char* const kFakeClient = R"SH(#!/bin/sh
printf '%s\n' "$@" "env=$MYSQL_PWD" >> "$CLIENT_CALLS"
for last in "$@"; do :; done
case "$last" in
*SCHEMATA*) cat "$DEFAULTS" ;;
*) printf '%s\n' 6D7969736D ;;
esac
)SH";

// The lines that head the dumps of databases with these defaults.
const char* const kLatin1Head =
    "-- ovixbackup database defaults: character set latin1, collation latin1_swedish_ci\n";
const char* const kUnicodeHead =
    "-- ovixbackup database defaults: character set utf8mb4, collation utf8mb4_unicode_ci\n";

// A name as the server gives it in the defaults' answer.
std::string hex(const std::string& name) {
    // Each byte becomes two uppercase digits, the high four bits first (c >> 4), then the low four
    // (c & 15); a line feed, byte 0x0A, becomes "0A". Iterating as unsigned char keeps bytes above
    // 127 from going negative before the shift.
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (unsigned char c : name) {
        text += kDigits[c >> 4];
        text += kDigits[c & 15];
    }
    return text;
}

// The server's answer to the defaults' question: "shop" is latin1, every
// other database these tests dump successfully utf8mb4 with the unicode
// collation.
std::string serverDefaults() {
    // Only "shop" gets latin1, so the first test can tell the two heads apart by file.
    // "broken-later" has a line because the second test renames its good dump to "broken";
    // "broken", "slow", "odd" and "unlisted" have none.
    std::string lines = hex("shop") + "\tlatin1\tlatin1_swedish_ci\n";
    for (const char* name : {"blog", "fine", "ok", "noevents", "myism", "broken-later"}) {
        lines += hex(name) + "\tutf8mb4\tutf8mb4_unicode_ci\n";
    }
    return lines;
}

// Every test gets a fresh folder holding the three scripts, the files they record their calls in
// and the backup location; environment variables tell the scripts where those files are, and
// TearDown removes both the variables and the folder.
class BackupDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A backup location must lie in folders closed to all but root, which
        // /tmp is not.
        char pattern[] = "/run/ovixdbbackup-XXXXXX";
        // mkdtemp fills in the six X characters in place and creates the folder with mode 0700; if
        // it fails, the fatal assertion ends SetUp and gtest skips the test body.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        tools_.dumpProgram = script("dump", kFakeDump);
        tools_.clientProgram = script("client", kFakeClient);
        // The service script appends to the same calls file as the dump script, so that file shows
        // the order of the service call and the dumps; the first test requires it to begin with
        // "start".
        tools_.serviceScript = script("service", "#!/bin/sh\necho \"$@\" >> \"$CALLS\"\n");
        // The last argument 1 overwrites any earlier value; the scripts run from this process read
        // these paths through $CALLS, $CLIENT_CALLS and $DEFAULTS.
        setenv("CALLS", (dir_ + "/calls").c_str(), 1);
        setenv("CLIENT_CALLS", (dir_ + "/client-calls").c_str(), 1);
        setenv("DEFAULTS", (dir_ + "/defaults").c_str(), 1);
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before any client run reads it.
        std::ofstream(dir_ + "/defaults") << serverDefaults();
        context_.location = dir_ + "/backups";
        context_.stamp = "9-12-24";
        context_.reporter = &reporter_;
        // The location must exist before a run; the first test checks the modes and owner of what
        // the role creates inside it.
        mkdir(context_.location.c_str(), 0755);
    }
    void TearDown() override {
        // Clearing the variables keeps later tests in the same process from writing into a folder
        // that is about to be removed.
        for (const char* name : {"CALLS", "CLIENT_CALLS", "DEFAULTS"}) {
            unsetenv(name);
        }
        // "--" ends rm's options, so the folder path is never taken as one.
        Command("rm").args({"-rf", "--", dir_}).run();
    }

    // Writes the text, closes the file at the end of that statement, then makes it executable; the
    // scripts are run by path, so without mode 0755 every call to them would fail.
    std::string script(const std::string& name, const char* text) {
        const std::string path = dir_ + "/" + name;
        std::ofstream(path) << text;
        chmod(path.c_str(), 0755);
        return path;
    }
    // Reads the whole file as bytes; a file that cannot be opened reads as an empty string.
    std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The role leaves one dump per database here, named after the database.
    std::string dataFolder() const { return context_.setRoot() + "/db/data"; }

    std::string dir_;
    DatabaseTools tools_;
    std::ostringstream printed_;
    // Declared after printed_, so that stream already exists when the reporter is built from it;
    // the null second argument means no log file, which tests needing one supply through their own
    // Reporter.
    Reporter reporter_{printed_, nullptr};
    BackupContext context_;
};

}  // namespace

// One instance with two databases: "shop:shopuser" must produce a file named "shop", so the part
// from the colon on is not part of the file name. Dumps get mode 0600, and the set root, db and
// data folders get 0744 with owner 0, so the test expects to run as root.
TEST_F(BackupDatabaseTest, DumpsIntoTheSetWithThePasswordInTheEnvironmentOnly) {
    BackupDatabase backup(context_, tools_);
    std::vector<std::string> databases = {"shop:shopuser", "blog"};
    EXPECT_EQ(backup.backupDatabaseServer("127.0.0.1", 3306, "admin", kPassword, databases),
              DB_BACKUP_DONE);

    EXPECT_EQ(read(dataFolder() + "/shop"), kLatin1Head + std::string("-- dump of shop\n"));
    EXPECT_EQ(read(dataFolder() + "/blog"), kUnicodeHead + std::string("-- dump of blog\n"));
    FileInfo info;
    ASSERT_EQ(readFileInfo(dataFolder() + "/shop", info), 0);
    EXPECT_EQ(info.mode, 0600u);
    for (const std::string& folder :
         {context_.setRoot(), context_.setRoot() + "/db", dataFolder()}) {
        ASSERT_EQ(readFileInfo(folder, info), 0) << folder;
        EXPECT_EQ(info.mode, 0744u) << folder;
        EXPECT_EQ(info.owner, 0u) << folder;
    }
    const std::string calls = read(dir_ + "/calls");
    // rfind from position 0 only matches at the start, so this holds just when the first line of
    // calls is "start".
    EXPECT_EQ(calls.rfind("start\n", 0), 0u);  // the service is started first
    EXPECT_NE(calls.find("env=" + std::string(kPassword) + "\n"), std::string::npos);
    // The first password sits four characters (the length of "env=") after the first "env=" only
    // when it is that entry's value; had it appeared earlier, in any dump argument, the positions
    // would differ.
    EXPECT_EQ(calls.find(kPassword), calls.find("env=") + 4);  // nowhere else
    // The dump script writes one argument per line, so this finds "--" immediately before the
    // name, which ends the options.
    EXPECT_NE(calls.find("--\nshop\n"), std::string::npos);    // a name is never an option
    // The client asks which databases lock and what their defaults are.
    const std::string clientCalls = read(dir_ + "/client-calls");
    // Checking from both ends makes the earliest and the latest password in client-calls both
    // "env=" values.
    EXPECT_EQ(clientCalls.find(kPassword), clientCalls.find("env=") + 4);
    EXPECT_EQ(clientCalls.rfind(kPassword), clientCalls.rfind("env=") + 4);
    EXPECT_NE(clientCalls.find("information_schema.SCHEMATA\n"), std::string::npos);
    EXPECT_EQ(printed_.str(), "");
}

// The first run leaves a good dump that is then renamed to "broken", so the second run's "broken"
// dump, which the script cuts short with status 2, has an earlier file to spare. Its failure and
// the refusals of "../escape", "a/b" and the empty name are reported in list order, and "fine" is
// still dumped.
TEST_F(BackupDatabaseTest, AFailedOrRefusedDumpKeepsTheEarlierOneAndIsReported) {
    BackupDatabase backup(context_, tools_);
    std::vector<std::string> first = {"broken-later"};
    ASSERT_EQ(backup.backupDatabaseServer("h", 1, "a", "p", first), DB_BACKUP_DONE);
    ASSERT_EQ(rename((dataFolder() + "/broken-later").c_str(), (dataFolder() + "/broken").c_str()),
              0);

    std::vector<std::string> databases = {"broken", "../escape", "a/b", "", "fine"};
    EXPECT_EQ(backup.backupDatabaseServer("h", 1, "a", "p", databases), DB_BACKUP_FAILED);
    EXPECT_EQ(read(dataFolder() + "/broken"),
              kUnicodeHead + std::string("-- dump of broken-later\n"));
    EXPECT_EQ(read(dataFolder() + "/fine"), kUnicodeHead + std::string("-- dump of fine\n"));
    EXPECT_EQ(printed_.str(),
              "Cannot backup database broken\nCannot backup database ../escape\n"
              "Cannot backup database a/b\nCannot backup database \n");
    std::vector<std::string> names;
    listFolder(dataFolder(), names);
    // Only the two finished dumps remain: no partly written file of the failed dump is left beside
    // them.
    EXPECT_EQ(names, (std::vector<std::string>{"broken", "fine"}));  // no half dumps
    EXPECT_NE(access((dir_ + "/backups/escape").c_str(), F_OK), 0);
}

TEST_F(BackupDatabaseTest, RunReportsMissingInformationAndIncompleteInstances) {
    {
        BackupDatabase backup(context_, tools_);
        // An instance with no database list: run reports the missing information and fails.
        backup.readAnswer({"action=GetServerDatabases", "DBServerInstance=h,1,a,p"});
        EXPECT_EQ(backup.run(), ROLE_FAILED);
        EXPECT_EQ(printed_.str(), "No db info received from Ovix Server\n");
    }
    const std::string logPath = dir_ + "/run.log";
    // From here, reports go to printed_ and to the log; the block above ended the first object
    // before the context's reporter was replaced.
    LogFile log(logPath);
    Reporter reporter(printed_, &log);
    context_.reporter = &reporter;
    BackupDatabase backup(context_, tools_);
    backup.readAnswer({"action=GetServerDatabases", "DBServerInstance=db.example,1,admin",
                       "DBServerInstance=h,1,a,secret", "Databases=x", "Databases=ok"});
    // The run still reports failure, yet the complete instance's database "ok" is dumped with its
    // head.
    EXPECT_EQ(backup.run(), ROLE_FAILED);
    // Only the host: the instance's other fields hold the password.
    EXPECT_EQ(read(logPath),
              "Incomplete database server instance from Ovix Server, skipped: db.example\n");
    EXPECT_EQ(read(dataFolder() + "/ok"), kUnicodeHead + std::string("-- dump of ok\n"));
}

// One real dump plus four ".dump-" entries. Only the two that are files with exactly six letters
// or digits after ".dump-" go: ".dump-short" has five, and ".dump-folder", though six letters
// long, is a folder. A database named like a leftover is reported and leaves no file, while "blog"
// is dumped alongside.
TEST_F(BackupDatabaseTest, LeftoversOfAKilledRunGoAndNothingElse) {
    BackupDatabase backup(context_, tools_);
    std::vector<std::string> first = {"shop"};
    ASSERT_EQ(backup.backupDatabaseServer("h", 1, "a", "p", first), DB_BACKUP_DONE);
    for (const char* name : {".dump-a1B2c3", ".dump-zzzzzz"}) {
        std::ofstream(dataFolder() + "/" + name) << "half a dump";
    }
    std::ofstream(dataFolder() + "/.dump-short") << "not ours";
    mkdir((dataFolder() + "/.dump-folder").c_str(), 0700);

    std::vector<std::string> databases = {".dump-abc123", "blog"};
    EXPECT_EQ(backup.backupDatabaseServer("h", 1, "a", "p", databases), DB_BACKUP_FAILED);
    std::vector<std::string> names;
    listFolder(dataFolder(), names);
    EXPECT_EQ(names, (std::vector<std::string>{".dump-folder", ".dump-short", "blog", "shop"}));
    EXPECT_EQ(printed_.str(), "Cannot backup database .dump-abc123\n");

    // Accepted: ".dump-" followed by six characters, mixed-case letters and digits as here. The
    // cases below fail by length (zero, five, seven), by a dot among the six, or by lacking the
    // leading dot.
    for (const char* yes : {".dump-a1B2c3", ".dump-000000"}) {
        EXPECT_TRUE(isDumpLeftover(yes)) << yes;
    }
    for (const char* no :
         {".dump-", ".dump-abcde", ".dump-abcdefg", ".dump-abc.de", "dump-abcdef"}) {
        EXPECT_FALSE(isDumpLeftover(no)) << no;
    }
}

// "myism" is the database the client script names as locking, and "noevents" makes the dump script
// fail whenever --events is passed, so the role has to dump it again.
TEST_F(BackupDatabaseTest, SnapshotsWithoutLocksRoutinesAndEventsWherePossible) {
    const std::string logPath = dir_ + "/run.log";
    LogFile log(logPath);
    Reporter reporter(printed_, &log);
    context_.reporter = &reporter;
    BackupDatabase backup(context_, tools_);
    std::vector<std::string> databases = {"shop", "myism", "noevents"};
    EXPECT_EQ(backup.backupDatabaseServer("h", 1, "a", "p", databases), DB_BACKUP_DONE);
    // The calls of the dump tool, one block of arguments each, by database.
    std::map<std::string, std::vector<std::string>> calls;
    std::istringstream lines(read(dir_ + "/calls"));
    std::vector<std::string> current;
    // The dump script writes a block of argument lines closed by an "env=" line; the last argument
    // is the database name, so each block is filed under it. The service's "start" line belongs to
    // no block.
    for (std::string line; std::getline(lines, line);) {
        if (line == "start") {
            continue;
        }
        if (line.rfind("env=", 0) == 0) {
            calls[current.back()] = current;  // a retry replaces the first call
            current.clear();
        } else {
            current.push_back(line);
        }
    }
    // operator[] adds an empty list for a name never seen, so has is false then rather than
    // failing.
    auto has = [&](const std::string& db, const std::string& arg) {
        const auto& args = calls[db];
        return std::find(args.begin(), args.end(), arg) != args.end();
    };
    EXPECT_TRUE(has("shop", "--single-transaction"));
    EXPECT_FALSE(has("myism", "--single-transaction"));  // a MyISAM table: locks
    EXPECT_TRUE(has("shop", "--routines") && has("shop", "--events"));
    // Its first call had --events and failed with status 2 and the 1044 message; the call kept in
    // the map is the retry without it.
    EXPECT_FALSE(has("noevents", "--events"));
    // Its second dump has its defaults once, as the first would have had.
    EXPECT_EQ(read(dataFolder() + "/noevents"),
              kUnicodeHead + std::string("-- dump of noevents\n"));
    EXPECT_EQ(read(logPath),
              "Database backed up without routines or events (no privilege): noevents\n");

    std::set<std::string> names;
    // Each line is one hexadecimal name; a decoded name may hold anything, even "--" and a line
    // feed. A line that is not hexadecimal makes the whole parse fail.
    EXPECT_TRUE(parseHexNames("73686F70\n2D2D0A\n", names));
    EXPECT_EQ(names, (std::set<std::string>{"shop", "--\n"}));
    EXPECT_FALSE(parseHexNames("shop\n", names));
    // A login refusal (1045) and a failed connection (2002) are not taken for a missing privilege,
    // unlike the 1044 reply the dump script gives for events.
    EXPECT_FALSE(lacksRoutinePrivilege(
        "mysqldump: Got error: 1045: \"Access denied for user 'a'@'h' (using password: YES)\" "
        "when trying to connect"));
    EXPECT_FALSE(lacksRoutinePrivilege("mysqldump: Got error: 2002: Can't connect"));
}

// Dumps run side by side: "slow" sleeps five seconds against a stallMs of 1000, so it times out
// after the others end. The log still gives each dump's lines whole and in list order; the
// privilege warning reaches the log and the journal but not printed_, while failures reach all
// three.
TEST_F(BackupDatabaseTest, WhatEachDumpTellsComesWholeInListOrder) {
    const std::string logPath = dir_ + "/run.log";
    LogFile log(logPath);
    Reporter reporter(printed_, &log);
    RunJournal journal;
    reporter.setJournal(&journal);
    context_.reporter = &reporter;
    context_.stallMs = 1000;
    BackupDatabase backup(context_, tools_);
    // The first dump hangs while the others end: its lines still come first.
    std::vector<std::string> databases = {"slow", "noevents", "broken", "a/b", "fine"};
    EXPECT_EQ(backup.backupDatabaseServer("h", 1, "a", "p", databases), DB_BACKUP_FAILED);
    EXPECT_EQ(read(logPath),
              "Command timed out: dump\n"
              "Cannot backup database slow\n"
              "Database backed up without routines or events (no privilege): noevents\n"
              "Cannot backup database broken\n"
              "Cannot backup database a/b\n");
    EXPECT_EQ(printed_.str(),
              "Command timed out: dump\nCannot backup database slow\n"
              "Cannot backup database broken\nCannot backup database a/b\n");
    // Weighed on the dumps' threads, kept through their replay.
    EXPECT_EQ(
        journal.failures,
        (std::vector<std::string>{"Command timed out: dump", "Cannot backup database slow",
                                  "Cannot backup database broken", "Cannot backup database a/b"}));
    EXPECT_EQ(journal.warnings,
              std::vector<std::string>{
                  "Database backed up without routines or events (no privilege): noevents"});
    std::vector<std::string> names;
    listFolder(dataFolder(), names);
    // Left are the two finished dumps; the timed-out, failed and refused ones leave nothing, not
    // even a ".dump-" file.
    EXPECT_EQ(names, (std::vector<std::string>{"fine", "noevents"}));
    EXPECT_EQ(read(dataFolder() + "/fine"), kUnicodeHead + std::string("-- dump of fine\n"));
}

// Each answer line is a hexadecimal name, a tab, a character set, a tab and a collation. The name
// may hold any byte, as "a`b\n" shows, but the other fields are refused when empty, when longer
// than kMaxCharsetNameLength, or when they hold a quote, backquote, semicolon, blank or carriage
// return; tooLong.substr(1) is exactly that long and passes. A bad line is skipped, and the good
// lines around it still count.
TEST_F(BackupDatabaseTest, DefaultsAreTakenOnlyFromWellFormedLinesOfTheAnswer) {
    const std::string shop = hex("shop");
    const std::string tooLong(kMaxCharsetNameLength + 1, 'a');
    struct Case {
        const char* what;
        std::string output;
        std::map<std::string, std::string> expected;  // name: "charset collation"
    };
    const Case cases[] = {
        {"two databases",
         shop + "\tlatin1\tlatin1_swedish_ci\n" + hex("a`b\n") + "\tutf8mb4\tutf8mb4_bin\n",
         {{"shop", "latin1 latin1_swedish_ci"}, {"a`b\n", "utf8mb4 utf8mb4_bin"}}},
        {"lowercase hexadecimal, no last line feed",
         "73686f70\tlatin1\tlatin1_bin",
         {{"shop", "latin1 latin1_bin"}}},
        {"longest names",
         shop + "\t" + tooLong.substr(1) + "\t" + tooLong.substr(1) + "\n",
         {{"shop", tooLong.substr(1) + " " + tooLong.substr(1)}}},
        {"name too long", shop + "\t" + tooLong + "\tlatin1_bin\n", {}},
        {"quote", shop + "\tlatin1'\tlatin1_bin\n", {}},
        {"backquote", shop + "\tlatin1\tlatin1`_bin\n", {}},
        {"semicolon", shop + "\tlatin1; DROP DATABASE x\tlatin1_bin\n", {}},
        {"blank", shop + "\tlatin1 \tlatin1_bin\n", {}},
        {"carriage return", shop + "\tlatin1\tlatin1_bin\r\n", {}},
        {"a fourth field", shop + "\tlatin1\tlatin1_bin\tx\n", {}},
        {"collation missing", shop + "\tlatin1\n", {}},
        {"collation empty", shop + "\tlatin1\t\n", {}},
        {"name not hexadecimal", "shop\tlatin1\tlatin1_bin\n", {}},
        {"name of odd length", "73686F7\tlatin1\tlatin1_bin\n", {}},
        {"a bad line among good ones",
         "oops\n" + shop + "\tlatin1\tlatin1_bin\n" + hex("blog") + "\tutf8\xc3\xa9\tx\n",
         {{"shop", "latin1 latin1_bin"}}},
    };
    for (const Case& c : cases) {
        // This local map hides the fixture's read method inside the loop.
        std::map<std::string, DatabaseDefaults> read;
        parseDatabaseDefaults(c.output, read);
        std::map<std::string, std::string> got;
        for (const auto& entry : read) {
            got[entry.first] = entry.second.charset + " " + entry.second.collation;
        }
        EXPECT_EQ(got, c.expected) << c.what;
    }
}

// "odd" has a character set with a quote and semicolon and "unlisted" has no line at all; both are
// dumped without a head and logged, not printed, and the run still counts as done.
TEST_F(BackupDatabaseTest, EachDumpBeginsWithTheDefaultsTheServerTold) {
    std::ofstream(dir_ + "/defaults") << hex("shop") << "\tlatin1\tlatin1_swedish_ci\n"
                                      << hex("odd") << "\tlatin1';\tx\n"
                                      << hex("blog") << "\tutf8mb4\tutf8mb4_unicode_ci\n";
    const std::string logPath = dir_ + "/run.log";
    LogFile log(logPath);
    Reporter reporter(printed_, &log);
    context_.reporter = &reporter;
    BackupDatabase backup(context_, tools_);
    std::vector<std::string> databases = {"shop", "odd", "unlisted", "blog"};
    EXPECT_EQ(backup.backupDatabaseServer("h", 1, "a", "p", databases), DB_BACKUP_DONE);

    EXPECT_EQ(read(dataFolder() + "/shop"), kLatin1Head + std::string("-- dump of shop\n"));
    EXPECT_EQ(read(dataFolder() + "/blog"), kUnicodeHead + std::string("-- dump of blog\n"));
    // Without defaults a dump is as dumps were before them, and the log says
    // what a restore will lack.
    EXPECT_EQ(read(dataFolder() + "/odd"), "-- dump of odd\n");
    EXPECT_EQ(read(dataFolder() + "/unlisted"), "-- dump of unlisted\n");
    EXPECT_EQ(read(logPath),
              "Database backed up without its character set and collation (not read): odd\n"
              "Database backed up without its character set and collation (not read): "
              "unlisted\n");
    EXPECT_EQ(printed_.str(), "");

    // A server that would not tell: every dump goes without.
    std::ofstream(tools_.clientProgram) << "#!/bin/sh\nfor last in \"$@\"; do :; done\n"
                                           "case \"$last\" in *SCHEMATA*) exit 1 ;; esac\n";
    std::vector<std::string> shopOnly = {"shop"};
    EXPECT_EQ(backup.backupDatabaseServer("h", 1, "a", "p", shopOnly), DB_BACKUP_DONE);
    EXPECT_EQ(read(dataFolder() + "/shop"), "-- dump of shop\n");
}

// The defaults question hangs for five seconds against a 500 ms stall limit, so it times out; the
// role then reports every database and starts no dump.
TEST_F(BackupDatabaseTest, AServerSilentOnTheDefaultsIsGivenUpAsOneSilentOnLocks) {
    std::ofstream(tools_.clientProgram) << "#!/bin/sh\nfor last in \"$@\"; do :; done\n"
                                           "case \"$last\" in *SCHEMATA*) sleep 5 ;; esac\n";
    context_.stallMs = 500;
    BackupDatabase backup(context_, tools_);
    std::vector<std::string> databases = {"shop", "blog"};
    // The timeout reporter is set through a static call, so it is cleared right after the run,
    // before this test's reporter is gone.
    Command::setTimeoutReporter(&reporter_);  // as the daemon's run does
    EXPECT_EQ(backup.backupDatabaseServer("h", 1, "a", "p", databases), DB_BACKUP_FAILED);
    Command::setTimeoutReporter(nullptr);
    EXPECT_EQ(printed_.str(),
              "Command timed out: client\nCannot backup database shop\n"
              "Cannot backup database blog\n");
    EXPECT_EQ(read(dir_ + "/calls"), "start\n");  // no dump was started
}
