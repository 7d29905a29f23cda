// A test fixture with a folder of its own under /tmp, removed afterwards,
// and the small file helpers the tests of file work share.
#ifndef OVIX_TESTS_TEMPFOLDER_H
#define OVIX_TESTS_TEMPFOLDER_H

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <string>

#include "command.h"

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/ovixtest-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { Command("rm").args({"-rf", "--", dir_}).run(); }

    std::string path(const std::string& relative) const { return dir_ + "/" + relative; }
    void write(const std::string& relative, const std::string& content) {
        std::ofstream(path(relative), std::ios::binary) << content;
    }
    std::string read(const std::string& relative) {
        std::ifstream in(path(relative), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string dir_;
};

#endif
