// How a finished backup run is told: its record written, the monitoring
// metrics refreshed and, when due, a mail to the administrator. Also what
// the record needs from the disk: the newest complete set of a location and
// the size of a set.
#ifndef OVIXBACKUP_RUNREPORT_H
#define OVIXBACKUP_RUNREPORT_H

#include <ctime>
#include <string>

#include "reporter.h"
#include "runrecord.h"

// Logged, followed by the reason, when the record or the metrics cannot be
// written.
#define STATUS_NOT_WRITTEN_MESSAGE "Backup status not recorded: "
#define METRICS_NOT_WRITTEN_MESSAGE "Backup metrics not written: "

// Mails the administrator when the record calls for it (a failure, or any
// run with BackupMailOnSuccess), noting the outcome in record.mail, then
// writes the record and the metrics. Problems are logged through reporter as
// warnings; they never change the run's result.
void publishRun(const std::string& insFolder, RunRecord& record, Reporter& reporter);

// Mails message to the address of the settings; "sent", "off" or
// "not sent: <reason>" (the reason then logged through reporter).
std::string mailAdministrator(const std::string& to, const std::string& message,
                              Reporter& reporter);

// The newest set of location whose run completed it (it holds its
// manifest), and when that was. False when there is none.
bool findNewestCompleteSet(const std::string& location, std::string& name, time_t& completed);

struct BackupSchedule;
// The schedule of the install folder's backup configuration; false when
// there is none to read (no file, nothing configured, not well-formed).
bool readConfiguredSchedule(const std::string& insFolder, BackupSchedule& schedule);

// Bytes of the regular files in the tree under root (0 when there is none).
long long treeBytes(const std::string& root);

#endif
