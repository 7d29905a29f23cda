// The names of a server's users and groups kept with a set, and ids of
// another server mapped through them.
#include <gtest/gtest.h>

#include "ownernames.h"
#include "sysutil.h"

TEST(OwnerNames, TextReadsBackAndOddLinesAreLeftOut) {
    OwnerNames names;
    names.users = {{0, "root"}, {1500, "owner1"}};
    names.groups = {{0, "root"}, {33, "www-data"}};
    const std::string text = ownerNamesText(names);
    EXPECT_EQ(text, "user 0 root\nuser 1500 owner1\ngroup 0 root\ngroup 33 www-data\n");

    std::vector<std::string> lines = {"user 0 root", "user 1500 owner1", "group 0 root",
                                      "group 33 www-data"};
    for (const char* odd : {"user 12 two words", "user x name", "user -1 name", "user 12",
                            "user  12 name", "admin 5 name", "user 4294967295 nobody",
                            "user 99999999999 big", "user 7 bell\a", "", "group 9 "}) {
        lines.push_back(odd);
    }
    const OwnerNames read = parseOwnerNames(lines);
    EXPECT_EQ(read.users, names.users);
    EXPECT_EQ(read.groups, names.groups);
}

TEST(OwnerNames, IdsMapByNameToThisSystem) {
    // root is root everywhere; a name this system lacks maps to nothing; an
    // id the names do not list is not known.
    OwnerNames names;
    names.users = {{7000, "root"}, {7001, "no-such-user-here"}};
    names.groups = {{8000, "root"}};
    OwnerMap map(names);
    uid_t uid = 7000;
    EXPECT_TRUE(map.user(uid));
    EXPECT_EQ(uid, 0u);
    uid = 7001;
    EXPECT_FALSE(map.user(uid));
    EXPECT_TRUE(map.knowsUser(7001));
    EXPECT_FALSE(map.knowsUser(7002));
    gid_t gid = 8000;
    EXPECT_TRUE(map.group(gid));
    EXPECT_EQ(gid, 0u);
    const OwnerNames system = systemOwnerNames();
    EXPECT_EQ(system.users.at(0), "root");
}
