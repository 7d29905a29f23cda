// Input for the readers of answers in tests: a pipe that already holds all
// of the text, its writing end closed, as a script piping answers gives it.
#ifndef OVIX_TESTS_PIPEINPUT_H
#define OVIX_TESTS_PIPEINPUT_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "sysutil.h"

// Small inputs only: the pipe holds all of it before anything is read.
inline UniqueFd pipeHolding(const std::string& text) {
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "pipe";
        return UniqueFd();
    }
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    EXPECT_TRUE(writeAll(writeEnd.get(), text));
    return readEnd;
}

#endif
