// The FTP target's settings of a backup run: the server and account of the
// backup configuration, and what the panel's /etc/Ovix.conf and the
// install folder add (the stall time, FTPTLS, the server's key pin).
#ifndef OVIXBACKUP_FTPSETTINGS_H
#define OVIXBACKUP_FTPSETTINGS_H

#include "ftptarget.h"

struct RunSettings;

// The seconds the panel sets under name, where it shortens a deadline: a
// value above 0 and below ceiling; ceiling otherwise.
long panelSecondsBelow(const char* name, long ceiling);

// How many seconds of silence the FTP client accepts (the panel may shorten
// it with "FtpStallSeconds"; never above the client's 60 s).
int ftpStallMs();

// The panel's "FTPTLS" (Try when it is not there).
FtpTls ftpTlsMode();

// The FTP target's settings of a run: the server and account of the backup
// configuration, the stall time, FTPTLS and the key pin of
// <install folder>/etc/ftpserver.pin when that file exists (one that exists
// but holds no valid pin makes every login fail). trace: the log switch.
FtpTargetSettings ftpTargetSettings(const RunSettings& settings, bool trace);

#endif
