#include "backupconf.h"

#include <cstdlib>

#include "extractToken.h"

namespace {

// The value of one side of a time, or a value beyond every range when the
// side has more digits than the scheduler reads.
int timeField(const std::string& digits) {
    return digits.size() > kMaxTimeFieldDigits ? 99 : std::atoi(digits.c_str());
}

}  // namespace

bool parseTime(const std::string& time1, int& hour, int& minute) {
    std::size_t colon = time1.find(':');
    if (colon == std::string::npos) {
        return false;
    }
    std::string hourText = time1.substr(0, colon);
    std::string minuteText = time1.substr(colon + 1);
    if (!isInteger(hourText)) {
        hour = -1;
        minute = -1;
        return false;
    }
    int h = timeField(hourText);
    if (h > 23) {
        hour = -1;
        return false;
    }
    hour = h;
    if (!isInteger(minuteText)) {
        minute = -1;
        return false;
    }
    int m = timeField(minuteText);
    if (m >= 60) {
        minute = -1;
        return false;
    }
    minute = m;
    return true;
}
