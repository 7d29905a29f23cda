/*
 * Reads service settings from the panel configuration and runs service commands as word lists
 * through Command, with a deadline.
 */
#include "servicescript.h"

#include <sstream>
#include <vector>

#include "command.h"
#include "ovixconfig.h"

std::string serviceSetting(const std::string& file, const std::string& key,
                           const std::string& fallback) {
    std::string value = fallback;
    getParamFromOvixConfFile(file, value, key);
    return value;
}

int runServiceCommand(const std::string& command, const std::string& verb) {
    std::istringstream words(command);
    std::vector<std::string> argv;
    // Split at whitespace: "/usr/sbin/service apache2" with "restart" runs service with arguments
    // apache2 and restart.
    for (std::string word; words >> word;) {
        argv.push_back(word);
    }
    // Blank text would leave no program to run.
    if (argv.empty()) {
        return COMMAND_NOT_FOUND;
    }
    return Command(argv[0])
        .args(std::vector<std::string>(argv.begin() + 1, argv.end()))
        .arg(verb)
        .deadline(kServiceScriptDeadlineMs)
        .run();
}
