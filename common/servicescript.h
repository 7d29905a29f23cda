// Service scripts of the hosted services (web, mail, DNS and database
// servers), as the panel configuration names them: a script path, possibly
// followed by words of its own, such as "/etc/init.d/mysql" or
// "/usr/sbin/service apache2".
#ifndef OVIX_COMMON_SERVICESCRIPT_H
#define OVIX_COMMON_SERVICESCRIPT_H

#include <string>

// The panel configuration's value of key in file, or fallback when the key
// is not there.
std::string serviceSetting(const std::string& file, const std::string& key,
                           const std::string& fallback);

// Runs a service command: its blank-separated words are the program and its
// first arguments, verb ("start", "restart", ...) the last argument. No
// shell sees the words. Returns the exit status (Command::run's results),
// COMMAND_NOT_FOUND for a command without words.
int runServiceCommand(const std::string& command, const std::string& verb);

#endif
