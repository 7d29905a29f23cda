// What the administrator hears of backup runs: a mail after a failed run
// (and, when asked for, after every run), and a mail when backups stopped
// happening at all. The texts are made by pure functions; sendMail hands a
// message to the system's mail server.
#ifndef OVIXBACKUP_NOTICE_H
#define OVIXBACKUP_NOTICE_H

#include <ctime>
#include <string>

#include "runrecord.h"

// Every Debian mail server provides it.
#define SENDMAIL_PROGRAM "/usr/sbin/sendmail"
#define DEFAULT_MAIL_TO "root"
#define MAIL_OFF "none"
#define DEFAULT_METRICS_FOLDER "/var/lib/prometheus/node-exporter"

// Logged, followed by the reason, when a mail could not be handed over.
#define MAIL_NOT_SENT_MESSAGE "Backup mail not sent: "

// The notice settings of the panel configuration file.
struct NoticeSettings {
    std::string mailTo = DEFAULT_MAIL_TO;  // empty: mail is off
    bool mailOnSuccess = false;
    std::string metricsFolder = DEFAULT_METRICS_FOLDER;
};

// BackupMailTo, BackupMailOnSuccess and BackupMetricsFolder of /etc/Ovix.conf.
NoticeSettings readNoticeSettings();

// True when address can stand in a To: header as it is: no control
// character (a line end would add headers of its own), not empty.
bool isUsableAddress(const std::string& address);

// "2026-12-13 09:05:00" (withSeconds) or "2026-12-13 09:05", local time.
std::string localTimeText(time_t when, bool withSeconds);

// "3 days 2 hours", "5 hours 3 minutes", "12 minutes", "less than a minute".
std::string ageText(long long seconds);

// What a mail needs besides the record.
struct MailFrame {
    std::string to;
    std::string host;     // this server's host name
    std::string logPath;  // the daemon log
    time_t now = 0;
};

// The subject of the mail after a run with this record.
std::string runMailSubject(const RunRecord& record, const std::string& host);

// The whole message (headers, a blank line, the body) after a run, and the
// one sent when no run succeeded since lastSuccess (0: since the watch
// began, at watchedSince).
std::string composeRunMail(const RunRecord& record, const MailFrame& frame);
std::string composeStaleMail(const RunRecord* last, time_t since, const MailFrame& frame);

// Hands message to the mail server (sendmail -t -oi, the message on
// standard input). False, with the reason, when it was not taken.
bool sendMail(const std::string& message, std::string& reason);

// This server's host name, as a mail may show it.
std::string hostName();

#endif
