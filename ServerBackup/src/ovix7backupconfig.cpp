// ovix7backupconfig: the backup configuration wizard. It asks the Ovix
// Server which roles this server carries, asks the administrator what to
// back up, where to and when, and writes the answers as the backup
// configuration file that the daemon reads on its next wake-up.
//
// The file is replaced only when the whole dialogue is done: until then the
// new text waits in a temporary file beside it, so that a dialogue that ends
// early (end of input, Ctrl-C, a closed terminal) leaves the previous
// configuration in force.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <optional>
#include <string>
#include <utility>

#include "XMLParser.h"
#include "backupconfig.h"
#include "backupset.h"
#include "command.h"
#include "dialogue.h"
#include "extractToken.h"
#include "fileops.h"
#include "ovixconfig.h"
#include "ovixserver.h"
#include "pendingfile.h"
#include "reporter.h"
#include "serveranswers.h"
#include "sysutil.h"
#include "wizardchecks.h"

namespace msg {
const char* const kVersion = "Kestrun Ver 1.00.0011";
const char* const kHistory[] = {
    "Kestrun Ver 1.00.0011 (New folder structure support added, IDN support is added )",
    "Kestrun Ver 1.00.0010 (backup webspace is made optional, backup purge facility is "
    "provided, chroot dns backup is supported, local backup of webspace is improved, IPV6 "
    "support is added, acl permissions backup/restore for ftp users is changed now acl is not "
    "backed up and during restore acl are set only for ftp users on their home directory, "
    "During restore permissions on standard website folders are improved so that ftp user "
    "should not be able to delete log or httpd folders, ACL permissions for apache user are set "
    "on html and special folders )",
    "Kestrun Ver 1.00.0009 (Ovix7 changed to Ovix8 in Kestrun)",
    "Kestrun Ver 1.00.0008 (Postfix backup and restore)",
    "Kestrun Ver 1.00.0007 (Exim backup and restore)",
    "Kestrun Ver 1.00.0006 (Remote backup issue is resolved)",
    "Kestrun Ver 1.00.0005 (Restore of RubyOnRails)",
    "Kestrun Ver 1.00.0004 (Backup and Restore of AWStats)",
    "Kestrun Ver 1.00.0003 (qmail backup & restore and sendmail restore issues are resolved)",
    "Kestrun Ver 1.00.0001 (Smart backup and restore utility)",
};
const char* const kInvalidArgument = "Invalid argument use --version to find version of Kestrun";
const char* const kInvalidArgumentCount =
    "Invalid number of rguments use --version to find version of Kestrun";

const char* const kBannerNotice = "This wizard writes the backup configuration of this server";
const char* const kBannerWelcome = "Welcome to Ovix Server Backup ver 1.00.0011";
const char* const kBannerSupport = "For support contact your hosting provider";

const char* const kNoServerIP = "Cannot find Ovix Server IP";
const char* const kRolesTitle = "Backup Roles and Services";
const char* const kNoConnection =
    "Cannot connect with Ovix Server to find Roles ( Ovix Server IP = ";
const char* const kNoConnectionEnd = ")";
const char* const kNoRoles = "No server role found for backup";
const char* const kRolesIntro = "Backup will be taken for roles";
const char* const kWebRole = "\t-Web Server";
const char* const kMailRole = "\t-Mail Server";
const char* const kDNSRole = "\t-DNS Server";
const char* const kDatabaseRole = "\t-Database Server";

const char* const kWebspacePrompt = "Do you want to backup webspace (yes/no): ";
const char* const kWebspaceWrong = "wrong input";
const char* const kFilterIntro =
    "Enter file extensions that are not to be backed up like *.log (Only one file filter at a "
    "time)";
const char* const kFilterPrompt = "Enter the File Filter (Press Enter for no file filter): ";
const char* const kAnotherFilterPrompt = "Do you want to enter another file filter(yes/no): ";

const char* const kLocationTitle = "Backup Location";
const char* const kLocationQuestion = "Where backup should be saved?";
const char* const kLocalChoice = "1 for local";
const char* const kRemoteChoice = "2 for remote(FTP)";
const char* const kObjectStoreChoice = "3 for object storage (S3)";
const char* const kChoicePrompt = "Enter your choice: ";
// Shares its text with the other users of MSG_WRONG_INPUT.
const char* const kWrongInput = MSG_WRONG_INPUT;
const char* const kLocalPathIntro = "Specify local folder path (Default is /usr/local/OvixBackup/)";
const char* const kLocalPathPrompt = "Press Enter for default or specify local folder location: ";
const char* const kPathDoesNotExist = "Path does not exist";
const char* const kFtpServerPrompt = "Enter FTP Server IP: ";
const char* const kFtpPortIntro = "Enter FTP Server Port (Default is 21)";
const char* const kFtpPortPrompt = "Press Enter for default or specify port: ";
const char* const kFtpUserPrompt = "Enter FTP UserName: ";
const char* const kFtpPasswordPrompt = "Enter Password: ";
const char* const kS3EndpointPrompt = "Enter S3 endpoint URL: ";
// Built at compile time from DEFAULT_S3_REGION, the same default s3RegionValue fills in, so the
// prompt and the stored value agree.
const char* const kS3RegionPrompt = "Enter S3 region (Default is " DEFAULT_S3_REGION "): ";
const char* const kS3BucketPrompt = "Enter S3 bucket: ";
const char* const kS3PrefixPrompt = "Enter S3 key prefix (optional): ";
const char* const kS3AccessKeyPrompt = "Enter S3 access key: ";
const char* const kS3SecretKeyPrompt = "Enter S3 secret key: ";

const char* const kNoInsFolder = "Cannot find Ovix Installation path";
const char* const kCannotOpenConf = "can't open configuration file";
const char* const kUnsafeFolder = "Folder must be owned by root and not writable by others";
const char* const kCannotWriteConf = "can't write configuration file";

const char* const kScheduleTitle = "Backup Schedule";
// The two empty entries print as two blank lines before the choice prompt.
const char* const kScheduleIntro[] = {
    "There are three types of scheduling daily, weekly and monthly.",
    "1 for daily: You will specify only time of day when backup should take place.",
    "2 for weekly: You will specify weekday and time of day when backup should take place.",
    "3 for monthly: You will specify day of month and time of day when backup should take place",
    "",
    "",
};
const char* const kScheduleWrong = "Wrong Input\n1 for daily\n2 for weekly\n3 for monthly";
// The first entry is a heading; the whole table becomes the intro lines of the week-day question.
const char* const kWeekDays[] = {
    "Weekday choices are ", "0 for Sunday ",   "1 for Monday ", "2 for Tuesday ",
    "3 for Wednesday ",     "4 for Thrusday ", "5 for Friday ", "6 for Saturday ",
};
const char* const kWeekDayWrong = "\nWrong Input";
const char* const kTimeRange = "Hour range is 0-23 and Minutes range is 0-59";
const char* const kTimePrompt = "Enter backup time (hh:mm): ";
// Used for the weekly schedule only; it differs from kTimePrompt just in spacing.
const char* const kWeeklyTimePrompt = "Enter backup time (hh:mm) :  ";
const char* const kMonthDayPrompt = "Enter day of month (1-28): ";

const char* const kPurgeQuestion = "Do you want to purge previously taken backups(yes/no)";
const char* const kPurgeDays = "Purge after days(1-30)";
}  // namespace msg

namespace {

// Status 0 is also returned when the server address or install folder is missing or the connection
// fails; those runs end with a message only.
constexpr int kExitOk = 0;
// Returned when the roles answer names no role.
constexpr int kExitNoRoles = 255;
// The dialogue ended before it was complete: end of input, or the file could
// not be written. The previous configuration stays.
constexpr int kExitIncomplete = 1;

// Full width of every banner line: "/" plus 66 stars on top, and "*  ", 63 columns of text and
// padding, then "*" on each text line.
constexpr std::size_t kBannerWidth = 67;
// The file holds the FTP password or the S3 keys in clear text.
constexpr mode_t kConfFileMode = 0600;

// ---- cleaning up after an interruption --------------------------------
// A signal that ends the wizard must not leave the terminal without echo or
// a temporary configuration file behind. Only async-signal-safe calls here.

const char* volatile gPendingPath = nullptr;

// Restores the terminal and removes any registered pending file. It then resets the signal to its
// default action and raises it again, so the process ends as that signal would have ended it.
void onInterrupt(int signo) {
    restoreTerminalFromSignal();
    // Read once into a local so the null test and the unlink use the same pointer.
    const char* path = gPendingPath;
    if (path != nullptr) {
        ::unlink(path);
    }
    ::signal(signo, SIG_DFL);
    ::raise(signo);
}

void installInterruptHandlers() {
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    // All four ending signals share the handler; the zeroed action sets no flags.
    for (int signo : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        ::sigaction(signo, &action, nullptr);
    }
}

// Lets the interrupt handler remove a pending file while it is registered.
class RemoveOnInterrupt {
public:
    // Keeps the c_str of the temporary path, so the PendingFile must outlive this object and its
    // path must not change while registered.
    explicit RemoveOnInterrupt(const PendingFile& file) { gPendingPath = file.tempPath().c_str(); }
    ~RemoveOnInterrupt() { release(); }
    // runDialogue releases before committing, so the handler stops touching the temporary path
    // once the commit begins.
    void release() { gPendingPath = nullptr; }
    RemoveOnInterrupt(const RemoveOnInterrupt&) = delete;
    RemoveOnInterrupt& operator=(const RemoveOnInterrupt&) = delete;
};

// ---- screen ------------------------------------------------------------

void say(const std::string& line) {
    std::cout << line << '\n';
}

void clearScreen() {
    // Flushes first so earlier output is not printed after clear has wiped the screen.
    std::cout << std::flush;
    // Whatever clear makes of the terminal, the dialogue goes on.
    Command("clear").deadline(kQuickToolDeadlineMs).run();
}

std::string bannerLine(const std::string& text) {
    const std::size_t inner = kBannerWidth - 4;  // "*  " before, "*" after
    // Text longer than 63 columns gets no padding; it pushes the closing star out rather than
    // being cut.
    return "*  " + text + std::string(inner > text.size() ? inner - text.size() : 0, ' ') + "*";
}

void showBanner() {
    say("/" + std::string(kBannerWidth - 1, '*'));
    say(bannerLine(msg::kBannerNotice));
    say(bannerLine(msg::kBannerWelcome));
    say(bannerLine(msg::kBannerSupport));
    say(bannerLine(""));
    say(std::string(kBannerWidth - 1, '*') + "/");
}

void showHeading(const std::string& title) {
    say(title);
    // The underline has one star per character of the title.
    say(std::string(title.size(), '*'));
}

// A new screen: cleared, with the banner and, when given, a heading.
void newScreen(const char* title = nullptr) {
    clearScreen();
    showBanner();
    if (title != nullptr) {
        showHeading(title);
    }
}

// ---- questions ---------------------------------------------------------

bool acceptAny(const std::string&) {
    // Used where the answer is judged after it is read, as with the "another filter" question.
    return true;
}

// Account names, passwords and keys: any text the file can carry, but not an
// empty one.
bool isStorableText(const std::string& answer) {
    return !answer.empty() && canStoreValue(answer);
}

// ---- the dialogue ------------------------------------------------------

// The Ovix Server's address; the install folder is looked up first.
std::string getOvixServerIP() {
    std::string insFolder;
    // The address is looked up under the install folder; without the folder, an empty address
    // tells runDialogue to stop.
    if (getInsFolder(insFolder) != OVIXCONF_FOUND) {
        say(msg::kNoServerIP);
        return "";
    }
    // The :: selects the global function of the same name instead of recursing into this one.
    return ::getOvixServerIP(insFolder);
}

// Asks the Ovix Server for the roles of this server. False when the dialogue
// ends here, with status set to the exit status.
bool askServerRoles(const std::string& serverIP, BackupConfig& config, int& status) {
    OvixServerExchange exchange;
    if (!exchange.connect(serverIP)) {
        say(msg::kNoConnection + serverIP + msg::kNoConnectionEnd);
        // A failed connection ends the run with status 0 rather than an error status.
        status = kExitOk;
        return false;
    }
    int result = exchange.ask(ACTION_SERVER_ROLES, kGreetingSize, false);
    // The parser's error goes to stderr after stdout is flushed, so the two streams appear in
    // order; the run exits with the XML parse status.
    if (result == OVIX_MALFORMED) {
        std::cout << std::flush;
        std::cerr << exchange.parseError() << std::flush;
        status = XML_PARSE_EXIT_STATUS;
        return false;
    }
    // A wrong action, no entries or no answer at all: nothing names a role.
    bool isRoleFound = result == OVIX_OK && applyServerRoles(exchange.entries(), config);
    // On an answer that is not OK, applyServerRoles is never called and the flags keep their "no"
    // defaults, but the run stops here with status 255 anyway.
    if (!isRoleFound) {
        say(msg::kNoRoles);
        status = kExitNoRoles;
        return false;
    }
    return true;
}

void showRoles(const BackupConfig& config) {
    say(msg::kRolesIntro);
    // Pairs each flag with its display line, so one loop prints only the roles set to "yes".
    const std::pair<const std::string*, const char*> roles[] = {
        {&config.backupWebserver, msg::kWebRole},
        {&config.backupMailServer, msg::kMailRole},
        {&config.backupDNSServer, msg::kDNSRole},
        {&config.backupDatabaseServer, msg::kDatabaseRole},
    };
    for (const auto& [flag, line] : roles) {
        if (*flag == CONF_YES) {
            say(line);
        }
    }
}

bool askFileFilters(Dialogue& dialogue, BackupConfig& config) {
    say("");
    say(msg::kFilterIntro);
    say("");
    // Loops until an answer that is not a filter or a refusal of another one; each accepted filter
    // is appended, duplicates included.
    for (;;) {
        std::string filter;
        // Anything but a filter ends the entry; a filter must fit the file.
        AnswerCheck fits = [](const std::string& a) {
            return !isFileFilter(a) || canStoreValue(a);
        };
        // False only when the dialogue itself ends, which the caller passes up as an incomplete
        // run.
        if (!dialogue.askUntil({{}, msg::kFilterPrompt}, fits, filter)) {
            return false;
        }
        // Text not starting with ".", such as an empty Enter or "log", ends the entry and nothing
        // is stored for it.
        if (!isFileFilter(filter)) {
            return true;
        }
        config.fileFilter.push_back(filter);
        std::string another;
        if (!dialogue.askUntil({{}, msg::kAnotherFilterPrompt}, acceptAny, another)) {
            return false;
        }
        // Only an answer starting with "yes", in any case, asks again; anything else, empty
        // included, ends the filters.
        if (!beginsWithYes(another)) {
            return true;
        }
    }
}

bool askWebspace(Dialogue& dialogue, BackupConfig& config) {
    std::string answer;
    // isYesOrNo ignores case, so "YES" passes; it is stored as the canonical "yes" or "no".
    if (!dialogue.askUntil({{}, msg::kWebspacePrompt, msg::kWebspaceWrong}, isYesOrNo, answer)) {
        return false;
    }
    config.backupWebspace = equalsIgnoreCase(answer, CONF_YES) ? CONF_YES : CONF_NO;
    // Filters are asked only when the webspace is backed up; a "no" returns true at once.
    return config.backupWebspace != CONF_YES || askFileFilters(dialogue, config);
}

// Removes the temporary files that wizards killed outright (SIGKILL, a
// power cut) left beside the configuration file: only files named as its
// own pending files are.
void removeConfigurationLeftovers(const std::string& filePath) {
    // Splits at the last slash into folder and file name; leftovers are matched as that file name
    // plus PENDING_SUFFIX.
    const std::size_t slash = filePath.rfind('/');
    removeLeftovers(filePath.substr(0, slash), filePath.substr(slash + 1) + PENDING_SUFFIX);
}

// The default backup folder, created if need be (its parent must exist) and
// given to root. False when it cannot be made so.
bool makeDefaultBackupFolder() {
    std::string folder = DEFAULT_BACKUP_LOCATION;
    folder.pop_back();  // the trailing "/"
    // Splits the default into parent and last component. Only the last level is created, and only
    // after openBackupLocation judges the parent Safe; makeBackupFolderAt reports success with 0.
    const std::size_t slash = folder.rfind('/');
    UniqueFd parent;
    std::string offending;
    UniqueFd made;
    return openBackupLocation(folder.substr(0, slash), false, parent, offending) ==
               LocationStatus::Safe &&
           makeBackupFolderAt(parent.get(), folder.substr(slash + 1), made) == 0;
}

// Nothing for an answer that names a usable local folder (the default one
// made so when the answer is empty), else the text that refuses it.
std::optional<std::string> refuseLocalFolder(const std::string& answer) {
    // An empty answer means the default folder, which is created during the check so it exists
    // once the answer is accepted.
    if (answer.empty()) {
        if (!makeDefaultBackupFolder()) {
            return msg::kPathDoesNotExist;
        }
        return std::nullopt;
    }
    const std::string folder = backupFolderPath(answer);
    // The path must be absolute and storable; "backup" or a path the file cannot hold gets the
    // generic wrong-input text.
    if (!isUsableBackupPath(folder)) {
        return msg::kWrongInput;
    }
    // The daemon writes there as root: whoever else could change the folder
    // or one above it could lead its writes anywhere.
    UniqueFd opened;
    std::string offending;
    // Unusable, such as a missing folder, falls through to the "does not exist" text.
    switch (openBackupLocation(folder, false, opened, offending)) {
        case LocationStatus::Safe:
            return std::nullopt;
        case LocationStatus::Unsafe:
            return msg::kUnsafeFolder;
        case LocationStatus::Unusable:
            break;
    }
    return msg::kPathDoesNotExist;
}

bool askLocalFolder(Dialogue& dialogue, BackupConfig& config) {
    std::string answer;
    // refuseLocalFolder both judges the answer and, for an empty one, creates the default folder.
    if (!dialogue.askUntil({{msg::kLocalPathIntro}, msg::kLocalPathPrompt},
                           AnswerRefusal(refuseLocalFolder), answer)) {
        return false;
    }
    // Stored with a trailing slash: "/data/bk" becomes "/data/bk/", and an empty answer stores
    // DEFAULT_BACKUP_LOCATION.
    config.backupPath = answer.empty() ? DEFAULT_BACKUP_LOCATION : backupFolderPath(answer);
    return true;
}

bool askFtpAccount(Dialogue& dialogue, BackupConfig& config) {
    AnswerCheck address = [](const std::string& a) {
        return !a.empty() && isValidIP(a) && canStoreValue(a);
    };
    // The check runs on the normalised value, so an empty answer is judged as "21".
    AnswerCheck port = [](const std::string& a) { return canStoreValue(ftpPortValue(a)); };
    std::string portAnswer;
    if (!dialogue.askUntil({{}, msg::kFtpServerPrompt}, address, config.ftpServer) ||
        !dialogue.askUntil({{msg::kFtpPortIntro}, msg::kFtpPortPrompt}, port, portAnswer)) {
        return false;
    }
    // Stores the normalised port: empty gives "21", and "8" gives "08".
    config.ftpPort = ftpPortValue(portAnswer);
    // The password question sets the last Question field to true, as the S3 key questions do, so
    // it is not echoed; the user name leaves that field unset.
    return dialogue.askUntil({{}, msg::kFtpUserPrompt}, isStorableText, config.ftpUserName) &&
           dialogue.askUntil({{}, msg::kFtpPasswordPrompt, msg::kWrongInput, true}, isStorableText,
                             config.ftpPassword);
}

// The object store's questions. Neither key is echoed: the access key, unlike
// an FTP user name, is half of the credential.
bool askObjectStore(Dialogue& dialogue, BackupConfig& config) {
    std::string region;
    if (!dialogue.askUntil({{}, msg::kS3EndpointPrompt}, isUsableS3Endpoint, config.s3Endpoint) ||
        !dialogue.askUntil({{}, msg::kS3RegionPrompt}, isUsableS3Region, region) ||
        !dialogue.askUntil({{}, msg::kS3BucketPrompt}, isUsableS3Bucket, config.s3Bucket) ||
        !dialogue.askUntil({{}, msg::kS3PrefixPrompt}, isUsableS3Prefix, config.s3Prefix)) {
        return false;
    }
    // The region answer is held aside and defaulted only after it is accepted, so an empty answer
    // stores DEFAULT_S3_REGION.
    config.s3Region = s3RegionValue(region);
    return dialogue.askUntil({{}, msg::kS3AccessKeyPrompt, msg::kWrongInput, true}, isStorableText,
                             config.s3AccessKey) &&
           dialogue.askUntil({{}, msg::kS3SecretKeyPrompt, msg::kWrongInput, true}, isStorableText,
                             config.s3SecretKey);
}

bool askLocation(Dialogue& dialogue, BackupConfig& config) {
    newScreen(msg::kLocationTitle);
    say(msg::kLocationQuestion);
    std::string choice;
    // Only the first character counts, so "1 please" chooses local.
    AnswerCheck isChoice = [](const std::string& a) { return locationChoice(a) != kChoiceNone; };
    const Question menu = {{msg::kLocalChoice, msg::kRemoteChoice, msg::kObjectStoreChoice},
                           msg::kChoicePrompt};
    if (!dialogue.askUntil(menu, isChoice, choice)) {
        return false;
    }
    // Only an answer that passed isChoice reaches here, so default covers the remote choice.
    switch (locationChoice(choice)) {
        case kChoiceLocal:
            config.backupType = CONF_TYPE_LOCAL;
            return askLocalFolder(dialogue, config);
        case kChoiceObjectStore:
            config.backupType = CONF_TYPE_S3;
            return askObjectStore(dialogue, config);
        default:
            config.backupType = CONF_TYPE_REMOTE;
            return askFtpAccount(dialogue, config);
    }
}

// Daily, weekly and monthly schedules all store their time through this function into backupTime.
bool askTime(Dialogue& dialogue, const char* prompt, BackupConfig& config) {
    AnswerCheck isTime = [](const std::string& a) { return isValidTime(a) && canStoreValue(a); };
    return dialogue.askUntil({{msg::kTimeRange}, prompt}, isTime, config.backupTime);
}

bool askSchedule(Dialogue& dialogue, BackupConfig& config) {
    newScreen(msg::kScheduleTitle);
    for (const char* line : msg::kScheduleIntro) {
        say(line);
    }
    std::string choice;
    AnswerCheck isChoice = [](const std::string& a) { return scheduleChoice(a) != kChoiceNone; };
    // The schedule choice must be exactly one digit from 1 to 3.
    if (!dialogue.askUntil({{}, msg::kChoicePrompt, msg::kScheduleWrong}, isChoice, choice)) {
        return false;
    }
    switch (scheduleChoice(choice)) {
        case kChoiceDaily:
            config.backupScheduleType = CONF_DAILY;
            return askTime(dialogue, msg::kTimePrompt, config);
        case kChoiceWeekly: {
            // Weekly gets a fresh screen for the week-day list.
            newScreen();
            config.backupScheduleType = CONF_WEEKLY;
            const Question weekDay = {{std::begin(msg::kWeekDays), std::end(msg::kWeekDays)},
                                      msg::kChoicePrompt,
                                      msg::kWeekDayWrong};
            // The single digit typed is stored; buildConfPacket adds the leading "0".
            return dialogue.askUntil(weekDay, isValidWeekDay, config.backupWeekDay) &&
                   askTime(dialogue, msg::kWeeklyTimePrompt, config);
        }
        default:
            config.backupScheduleType = CONF_MONTHLY;
            // The day is checked as 1 to 28 and stored as typed, so "05" stays "05" and "5" is
            // padded later.
            return dialogue.askUntil({{}, msg::kMonthDayPrompt}, isValidMonthDay,
                                     config.backupMonthDay) &&
                   askTime(dialogue, msg::kTimePrompt, config);
    }
}

bool askPurge(Dialogue& dialogue, BackupConfig& config) {
    newScreen();
    say(msg::kPurgeQuestion);
    std::string answer;
    AnswerCheck isAnswer = [](const std::string& a) {
        return purgeAnswer(a) != PurgeAnswer::Neither;
    };
    if (!dialogue.askUntil({{}, msg::kChoicePrompt}, isAnswer, answer)) {
        return false;
    }
    // Any answer but yes keeps purgeTime at 0, so no purge parameter is written.
    if (purgeAnswer(answer) != PurgeAnswer::Yes) {
        return true;
    }
    say("");
    say(msg::kPurgeDays);
    // purgeDays returns 0 outside 1 to 30, so the same call first checks the answer and then
    // converts it.
    AnswerCheck isDays = [](const std::string& a) { return purgeDays(a) != 0; };
    if (!dialogue.askUntil({{}, msg::kChoicePrompt}, isDays, answer)) {
        return false;
    }
    config.purgeTime = purgeDays(answer);
    return true;
}

int runDialogue() {
    // An empty address ends the run with status 0.
    const std::string OvixServerIP = getOvixServerIP();
    if (OvixServerIP.empty()) {
        say(msg::kNoServerIP);
        return kExitOk;
    }
    newScreen(msg::kRolesTitle);
    BackupConfig config;
    int status = kExitOk;
    if (!askServerRoles(OvixServerIP, config, status)) {
        return status;
    }
    showRoles(config);

    Dialogue dialogue;
    // Webspace is asked only for a web server role; if either step ends early, the run stops
    // before any file is touched.
    if ((config.backupWebserver == CONF_YES && !askWebspace(dialogue, config)) ||
        !askLocation(dialogue, config)) {
        return kExitIncomplete;
    }

    std::string insFolderPath;
    // The install folder is looked up again here to place the configuration file.
    if (getInsFolder(insFolderPath) != OVIXCONF_FOUND) {
        say(msg::kNoInsFolder);
        return kExitOk;
    }
    const std::string filePath = insFolderPath + BACKUP_CONF_FILE;
    // Runs before open, so the temporary file this run creates is not taken for a leftover.
    removeConfigurationLeftovers(filePath);
    PendingFile file;
    // The new text waits in a temporary file with mode 0600, and the existing configuration stays
    // until commit.
    if (!file.open(filePath, kConfFileMode)) {
        say(msg::kCannotOpenConf);
        return kExitIncomplete;
    }
    // From here until release, an interrupt unlinks the temporary file; an early return also ends
    // the registration through the destructor.
    RemoveOnInterrupt cleanup(file);
    if (!askSchedule(dialogue, config) || !askPurge(dialogue, config)) {
        return kExitIncomplete;
    }
    // Released before commit, so the handler no longer names the temporary path once it may be
    // moved into place.
    cleanup.release();
    // The line feed is added here because buildConfPacket returns the line without it.
    if (!file.commit(buildConfPacket(config) + "\n")) {
        say(msg::kCannotWriteConf);
        return kExitIncomplete;
    }
    return kExitOk;
}

int showInformation(const std::string& argument) {
    // --version and --history match in any case; any other single argument prints the usage text,
    // and every path returns 0.
    if (equalsIgnoreCase(argument, "--version")) {
        say(msg::kVersion);
    } else if (equalsIgnoreCase(argument, "--history")) {
        for (const char* line : msg::kHistory) {
            say(line);
        }
    } else {
        say(msg::kInvalidArgument);
    }
    return kExitOk;
}

}  // namespace

int main(int argc, char* argv[]) {
    // One argument only shows information and more than one is refused; only a bare call runs the
    // wizard.
    if (argc == 2) {
        return showInformation(argv[1]);
    }
    if (argc > 2) {
        say(msg::kInvalidArgumentCount);
        return kExitOk;
    }
    // Handlers are installed before the first prompt, so an interrupt at any question still
    // restores the terminal.
    installInterruptHandlers();
    Reporter reporter(std::cout);
    // Command timeouts are reported on stdout during the run; the reporter is unregistered before
    // it goes out of scope.
    Command::setTimeoutReporter(&reporter);
    int status = runDialogue();
    Command::setTimeoutReporter(nullptr);
    return status;
}
