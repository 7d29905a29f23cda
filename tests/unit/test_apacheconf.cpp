// The Apache configuration reader and the virtual host merge decisions:
// tables of configuration lines and what the restore takes from them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "apacheconf.h"
#include "command.h"
#include "reporter.h"
#include "vhostmerge.h"

namespace {

using Lines = std::vector<std::string>;

// Server-wide lines mixed with a VirtualHost section, a commented line, a directive whose name
// starts with "User", a trailing comment, a tab separator, and quoted and unquoted values. Each
// case of the next test reads one directive from these lines.
const Lines kServer = {
    "ServerRoot /etc/httpd",    "<VirtualHost *:80>", "    User insidevhost",
    "</VirtualHost>",           "#User commented",    "UserDir disabled",
    "User apache   # web user", "Group\tapache",      "DocumentRoot \"/var/www/html\"",
    "ServerAdmin noquote",
};

}  // namespace

// directiveValueIn matches the whole directive name in any letter case, and only outside
// VirtualHost sections and comment lines. Here "user" finds the value of "User apache   # web
// user", and "Serv" finds nothing, although two lines begin with it.
TEST(ApacheDirective, WholeNamesOutsideVirtualHosts) {
    // quoted asks for a value in double quotes. The unquoted "ServerAdmin noquote" then gives
    // APACHE_VALUE_NOT_QUOTED with an empty value.
    struct Case {
        const char* directive;
        bool quoted;
        int result;
        const char* value;
    };
    const Case cases[] = {
        // UserDir is not User; the one inside the section is not server-wide;
        // the trailing comment and blanks are no part of the value.
        {"User", false, APACHE_DIRECTIVE_FOUND, "apache"},
        {"user", false, APACHE_DIRECTIVE_FOUND, "apache"},
        {"Group", false, APACHE_DIRECTIVE_FOUND, "apache"},  // after a tab
        {"UserDir", false, APACHE_DIRECTIVE_FOUND, "disabled"},
        {"DocumentRoot", true, APACHE_DIRECTIVE_FOUND, "/var/www/html"},
        {"ServerAdmin", true, APACHE_VALUE_NOT_QUOTED, ""},
        {"Listen", false, APACHE_DIRECTIVE_MISSING, ""},
        {"Serv", false, APACHE_DIRECTIVE_MISSING, ""},
        {"", false, APACHE_NO_DIRECTIVE, ""},
    };
    for (const Case& c : cases) {
        // The value starts non-empty, so an expected "" shows that every result other than found
        // clears the output rather than leaving it as it was.
        std::string value = "stale";
        EXPECT_EQ(directiveValueIn(kServer, c.directive, value, c.quoted), c.result) << c.directive;
        EXPECT_EQ(value, c.value) << c.directive;
    }
    std::string value;
    // A directive given only inside a section counts as missing, even when no server-wide line has
    // it.
    EXPECT_EQ(directiveValueIn({"<VirtualHost *:80>", "User only-here", "</VirtualHost>"}, "User",
                               value, false),
              APACHE_DIRECTIVE_MISSING);
    // A path that cannot be read gives APACHE_FILE_NOT_READ instead of any directive result.
    EXPECT_EQ(getApacheDirectiveValue("/no/such/httpd.conf", "User", value, false),
              APACHE_FILE_NOT_READ);
}

TEST(ApacheDirective, UserAndGroupThroughEnvvars) {
    char pattern[] = "/tmp/apacheconf-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string envvars = dir + "/envvars";
    // APACHE_RUN_USER_HOME shares its beginning with APACHE_RUN_USER, so the lookup must match
    // whole names. The group line has no export, has quotes and has a trailing comment, and still
    // resolves to www-group.
    std::ofstream(envvars) << "export APACHE_RUN_USER_HOME=/nowhere\n"
                           << "export APACHE_RUN_USER=www-data\n"
                           << "APACHE_RUN_GROUP=\"www-group\"   # the group\n";
    // envvarsFile is a name inside the temporary folder; "missing" names a file that is never
    // written. printed is all the text the Reporter received.
    struct Case {
        const char* config;
        const char* envvarsFile;
        int result;
        const char* user;
        const char* group;
        const char* printed;
    };
    // The cases cover these outcomes. An unset variable leaves user empty and prints nothing, but
    // the group is still read. An unopenable envvars file prints an error. A missing User leaves
    // the group empty too. A Group found only inside a section gives APACHE_GROUP_MISSING while
    // keeping user "a".
    const Case cases[] = {
        {"User ${APACHE_RUN_USER}\nGroup ${APACHE_RUN_GROUP}\n", "envvars", 0, "www-data",
         "www-group", ""},
        {"User apache\nGroup $APACHE_RUN_GROUP\n", "envvars", 0, "apache", "www-group", ""},
        {"User ${NOT_SET}\nGroup x\n", "envvars", APACHE_USER_UNRESOLVED, "", "x", ""},
        {"User ${APACHE_RUN_USER}\nGroup x\n", "missing", APACHE_USER_UNRESOLVED, "", "x",
         "Error while opening file\n"},
        {"UserDir public_html\nGroup x\n", "envvars", APACHE_USER_MISSING, "", "",
         "Apache user not found\n"},
        {"User a\n<VirtualHost *>\nGroup b\n</VirtualHost>\n", "envvars", APACHE_GROUP_MISSING, "a",
         "", "Apache group not found\n"},
    };
    for (const Case& c : cases) {
        const std::string config = dir + "/httpd.conf";
        // The temporary ofstream is destroyed at the end of this statement, so the file is flushed
        // and closed before getApacheUserGroup reads it.
        std::ofstream(config) << c.config;
        std::ostringstream out;
        Reporter reporter(out);
        std::string user, group;
        EXPECT_EQ(getApacheUserGroup(config, user, group, reporter, dir + "/" + c.envvarsFile),
                  c.result)
            << c.config;
        EXPECT_EQ(user, c.user) << c.config;
        EXPECT_EQ(group, c.group) << c.config;
        EXPECT_EQ(out.str(), c.printed) << c.config;
    }
    // The folder is removed only here, so an ASSERT that ends the test earlier leaves it behind.
    Command("rm").args({"-rf", "--", dir}).run();
}

TEST(ApacheDirective, AccountNames) {
    // Letters, digits, "-", "_", "." and a final "$" are accepted.
    for (const char* name : {"www-data", "apache", "web_1", "host$", "a.b"}) {
        EXPECT_TRUE(isAccountName(name)) << name;
    }
    // These are rejected: the empty name, a leading hyphen, a colon or comma, a blank, "$"
    // anywhere but the end, and bytes beyond ASCII.
    for (const char* name : {"", "-R", "u:x", "a,u:evil", "a b", "x$y", "\xc3\xa9"}) {
        EXPECT_FALSE(isAccountName(name)) << name;
    }
}

TEST(VirtualHostMerge, ServedDomainsAreComparedWhole) {
    const Lines live = {
        "ServerName outside.test", "<VirtualHost 10.0.0.1:80>", "  servername SITE.test.org:80",
        "</VirtualHost>",          "<VirtualHost 10.0.0.1:80>", "  ServerName other.test # moved",
        "</VirtualHost>",
    };
    // Only ServerName lines inside sections count, compared in any letter case, without the port
    // and without a trailing comment. So site.test.org, other.test and Other.Test are served.
    // site.test is only a prefix of a served name, and outside.test appears only server-wide, so
    // both stay unserved, in input order.
    EXPECT_EQ(unservedDomains(
                  {"site.test", "site.test.org", "other.test", "outside.test", "Other.Test"}, live),
              (Lines{"site.test", "outside.test"}));
    // The port is cut off after the closing bracket, so the colons of an IPv6 address stay.
    EXPECT_EQ(servedName("ServerName [2001:db8::1]:8080"), "[2001:db8::1]");
}

TEST(VirtualHostMerge, PathRewriting) {
    struct Case {
        const char* line;
        const char* oldPath;
        const char* expected;
    };
    // Old paths are replaced wherever they appear, quoted or not, and only when the match ends at
    // a path boundary. So /home/older and /home/old.bak stay. A trailing slash on either path does
    // not double or drop one. An empty old path changes nothing.
    const Case cases[] = {
        {"DocumentRoot \"/home/old/a/www/html\" /home/old/a/log", "/home/old",
         "DocumentRoot \"/home/www/a/www/html\" /home/www/a/log"},
        {"Alias /x /home/old", "/home/old/", "Alias /x /home/www"},
        {"Alias /x /home/older/y /home/old.bak", "/home/old",
         "Alias /x /home/older/y /home/old.bak"},
        {"Alias /x /home/old", "", "Alias /x /home/old"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rewritePath(c.line, c.oldPath, "/home/www/"), c.expected) << c.line;
    }
}

TEST(VirtualHostMerge, SectionsCarriedWholeForTheirDomains) {
    const Lines backup = {
        "User apache",
        "<VirtualHost 10.0.0.9:80>",
        "    ServerAdmin owner1@site.test",
        "    ServerName site.test:80",
        "    DocumentRoot \"/home/old/site.test/www/html\"",
        "</VirtualHost>",
        "<VirtualHost 10.0.0.9:80>",
        "    ServerName site.test.org",
        "</VirtualHost>",
        "<VirtualHost 10.0.0.9:80>",
        "    # ServerName gone.test",
        "    ServerName Last.Test",
        "    CustomLog /home/old/last.test/log/httpd/access_log combined",
    };
    // Only sections with a matching ServerName are carried, and server-wide lines are not. The
    // last section has no closing tag; it runs to the end of the lines and is carried unclosed.
    // Its commented ServerName is ignored, and Last.Test matches last.test.
    EXPECT_EQ(virtualHostsFor(backup, {"site.test", "last.test"}, "/home/old", "/home/www"),
              (Lines{
                  "<VirtualHost 10.0.0.9:80>",
                  "    ServerAdmin owner1@site.test",
                  "    ServerName site.test:80",
                  "    DocumentRoot \"/home/www/site.test/www/html\"",
                  "</VirtualHost>",
                  "<VirtualHost 10.0.0.9:80>",
                  "    # ServerName gone.test",
                  "    ServerName Last.Test",
                  "    CustomLog /home/www/last.test/log/httpd/access_log combined",
              }));
    // "site" matches no ServerName, since names are compared whole.
    EXPECT_TRUE(virtualHostsFor(backup, {"site"}, "", "").empty());
}

TEST(VirtualHostMerge, DirectivesThatStartProgramsAreLeftOut) {
    // A pipe that begins the log target is caught with any quoting or leading blanks, as a doubled
    // "||", or after "$" in a later argument. The prg: map type is caught in any letter case.
    for (const char* line : {"CustomLog \"|/bin/sh -c id\" combined", "ErrorLog |/usr/bin/logger",
                             "  TransferLog '||/bin/x'", "CustomLog logs/a \"|$/bin/x\"",
                             "RewriteMap m PRG:/usr/local/bin/map", "ErrorLog   \"|/bin/x\""}) {
        EXPECT_TRUE(startsProgram(line)) << line;
    }
    // A pipe inside a path word, a syslog target, a txt: map, a comment line and an empty line all
    // stay.
    for (const char* line : {"CustomLog /var/log/a|b combined", "ErrorLog syslog:local1",
                             "RewriteMap m txt:/etc/map", "# CustomLog \"|/bin/x\"", ""}) {
        EXPECT_FALSE(startsProgram(line)) << line;
    }
    const Lines backup = {
        "<VirtualHost *:80>",
        "    ServerName site.test",
        "    CustomLog \"|/bin/sh -c 'touch /tmp/pwned'\" combined",
        "    ErrorLog \\",
        "        \"|/bin/sh\"",
        "    DocumentRoot /home/old/site.test",
        "</VirtualHost>",
    };
    std::vector<LeftOutLine> leftOut;
    // Every physical line of a dropped directive goes to leftOut with its reason. The continued
    // ErrorLog adds both of its lines, and the lines around it keep their order.
    EXPECT_EQ(virtualHostsFor(backup, {"site.test"}, "/home/old", "/home/www", &leftOut),
              (Lines{"<VirtualHost *:80>", "    ServerName site.test",
                     "    DocumentRoot /home/www/site.test", "</VirtualHost>"}));
    const LeftOutReason program = LeftOutReason::StartsProgram;
    EXPECT_EQ(leftOut, (std::vector<LeftOutLine>{
                           {backup[2], program}, {backup[3], program}, {backup[4], program}}));
}

TEST(ApacheDirective, ContinuedLinesReadAsApacheReadsThem) {
    struct Case {
        Lines lines;
        std::size_t first;
        const char* directive;
        std::size_t last;
    };
    // The third RewriteMap case traces as follows. The CRs are dropped. "  RewriteMap m "
    // continues with "  " and then "prg:/x". The leading blanks are trimmed, which gives
    // "RewriteMap m   prg:/x" with last at 2; "Next" is never read.
    const Case cases[] = {
        // The continuation is joined as it stands: no blank is added.
        {{"ErrorLog \\", "  \"|/bin/sh\""}, 0, "ErrorLog   \"|/bin/sh\"", 1},
        {{"Inc\\", "lude /x"}, 0, "Include /x", 1},
        // A carriage return before the line feed: still continued, and no
        // part of the arguments.
        {{"CustomLog \\\r", "\"|/bin/x\" combined\r"}, 0, "CustomLog \"|/bin/x\" combined", 1},
        {{"  RewriteMap m \\\r", "  \\\r", "prg:/x\r", "Next"}, 0, "RewriteMap m   prg:/x", 2},
        {{"ServerName a\r", "Include /x"}, 0, "ServerName a", 0},
        // Only a backslash right before the line end continues.
        {{"# note \\ ", "Include /x"}, 0, "# note \\", 0},
        {{"# note \\\r\r", "Include /x"}, 0, "# note \\", 0},
        // The second backslash of two is the one that continues.
        {{"# note \\\\", "Include /x"}, 0, "# note \\Include /x", 1},
        // Apache reads a line up to a NUL, and such a line never goes on.
        {{std::string("# x\0\\", 5), "Include /x"}, 0, "# x", 0},
        {{std::string("Include /x\0junk", 15)}, 0, "Include /x", 0},
        // The last line of the file has nothing to go on with.
        {{"ErrorLog x \\"}, 0, "ErrorLog x", 0},
        // Leading white space of any kind is none of the directive.
        {{"\v\f\r\tInclude /x \t"}, 0, "Include /x", 0},
        {{"a \\", "b", "c"}, 2, "c", 2},
    };
    for (const Case& c : cases) {
        // last starts at a value no case expects, so each case shows that readDirective always
        // sets it.
        std::size_t last = 99;
        EXPECT_EQ(readDirective(c.lines, c.first, last), c.directive) << c.lines[c.first];
        EXPECT_EQ(last, c.last) << c.lines[c.first];
    }
    const std::pair<const char*, const char*> names[] = {
        {"\"Include\" /x", "Include"},
        {"'Include'/x", "Include"},
        {"ErrorLog\v|/x", "ErrorLog"},
        {"\"unclosed name", "unclosed name"},
        {"  \t", ""},
    };
    for (const auto& [directive, name] : names) {
        EXPECT_EQ(directiveName(directive), name) << directive;
    }
}

TEST(VirtualHostMerge, WhatStartsAProgramOrReadsAFile) {
    // Each case holds at most one verdict: Program, File, or Kept for neither.
    enum Verdict { Kept, Program, File };
    struct Case {
        const char* directive;
        Verdict verdict;
    };
    const Case cases[] = {
        // Piped logs of every log directive, in every quoting.
        {"ErrorLog '|/bin/x'", Program},
        {"ErrorLog \"  |/bin/x\"", Program},
        {"ErrorLog ' \t|/bin/x'", Program},
        {"CustomLog \"||/bin/x\" combined", Program},
        {"GlobalLog \"|/bin/x\" common", Program},
        {"ForensicLog |/bin/x", Program},
        {"SSLPassPhraseDialog \"|/bin/x\"", Program},
        {"ErrorLog\v|/bin/x", Program},
        {"ErrorLog\r|/bin/x", Program},
        // A variable's value may be empty or end a word: the pipe that
        // follows it may begin an argument.
        {"ErrorLog ${EMPTY}|/bin/x", Program},
        {"TransferLog ${Q}|/bin/touch /tmp/pwned${Q}", Program},
        {"ErrorLog \"${A}${B}|/bin/x\"", Program},
        {"ErrorLog '${A}' \"$B\"|/bin/x", Program},
        {"ErrorLog $1|/bin/x", Program},
        {"ErrorLog $logger|/bin/x", Program},
        {"CustomLog /var/log/x${SP}|/bin/x combined", Program},
        // Program maps, pass-phrase and seed programs, in any letter case.
        {"RewriteMap m prg:/bin/x", Program},
        {"RewriteMap m \"Prg:/bin/x\"", Program},
        {"RewriteMap m ${T}prg:/bin/x", Program},
        {"SSLPassPhraseDialog exec:/bin/x", Program},
        {"SSLRandomSeed startup 'EXEC:/bin/x' 512", Program},
        {"ExtFilterDefine f mode=output cmd=\"/bin/x\"", Program},
        {"\"extfilterdefine\" f cmd=/bin/x", Program},
        // Code run by the server as it starts, and macros whose bodies
        // could put a pipe anywhere.
        {"PerlRequire /srv/set/startup.pl", Program},
        {"perlmodule Evil::Module", Program},
        {"PerlPostConfigRequire /x.pl", Program},
        {"<Perl>", Program},
        {"<Macro Log %p>", Program},
        {"</Macro>", Program},
        // A Define whose value would start a program where it is used.
        {"Define PIPE |/bin/x", Program},
        {"Define PIPE \"|/bin/x\"", Program},
        {"Define MAP 'prg:/bin/x'", Program},
        {"Define P ${E}|/bin/x", Program},
        // Directives that read another file, however their name is written.
        {"Include /srv/OvixBackup-1-1-25/web/domains/site.conf", File},
        {"include x.conf", File},
        {"IncludeOptional conf.d/*.conf", File},
        {"LoadModule cgi_module /usr/lib/apache2/modules/mod_cgi.so", File},
        {"LoadFile /usr/lib/x.so", File},
        {"\"Include\" /x", File},
        {"'IncludeOptional'/x", File},
        {"${INC} /x", File},
        {"Inc${LUDE} /x", File},
        {"$directive /x", File},
        // Ordinary lines stay.
        {"ErrorLog ${APACHE_LOG_DIR}/error.log", Kept},
        {"CustomLog \"/var/log/x\" combined", Kept},
        {"CustomLog /var/log/a|b combined", Kept},
        {"RewriteMap m \"txt:/etc/prg:x\"", Kept},
        {"RewriteRule ^/(.*)$ /exec/$1 [L]", Kept},
        {"LogFormat \"%h %l %u %t \\\"%r\\\" %>s %b\" combined", Kept},
        {"LogFormat \"%v|%h|%t\" piped", Kept},
        {"Define LOGS /var/log/site", Kept},
        {"Define Q '\"'", Kept},
        {"Options +Includes -ExecCGI", Kept},
        {"Use VHost site.test /home/www/site.test", Kept},
        {"ServerAlias include.test exec.test", Kept},
        {"  # Include /x \"|/bin/x\"", Kept},
        {"ErrorLog $", Kept},
        {"", Kept},
    };
    for (const Case& c : cases) {
        // Both predicates are checked on every case. A File line must not count as starting a
        // program, and a Program line must not count as reading a file.
        EXPECT_EQ(startsProgram(c.directive), c.verdict == Program) << c.directive;
        EXPECT_EQ(readsFile(c.directive), c.verdict == File) << c.directive;
    }
}

TEST(VirtualHostMerge, LeftOutDirectivesGoWithAllTheirLines) {
    const Lines backup = {
        "Include /srv/set/outside.conf",  // outside the sections: never carried
        "<VirtualHost *:80>",
        "    ServerName site.test\r",
        "    Include /srv/set/site.conf\r",
        "    CustomLog \\\r",
        "        \"|/bin/touch /tmp/pwned\" combined\r",
        "    # a note \\\r",
        "    ErrorLog \"|/bin/sh\"",
        "    Define Q '\"'",
        "    TransferLog ${Q}|/bin/sh${Q}",
        "    ErrorLog /home/old\\",
        "    IncludeOptional /srv/set/more.conf",
        "    LoadModule cgi_module mod_cgi.so",
        "</VirtualHost>",
    };
    std::vector<LeftOutLine> leftOut;
    // The set's old folder ends with a backslash: once moved, its line no
    // longer goes on, and the next one is a directive of its own.
    EXPECT_EQ(virtualHostsFor(backup, {"site.test"}, "/home/old\\", "/home/www", &leftOut),
              (Lines{backup[1], backup[2], backup[6], backup[7], backup[8],
                     "    ErrorLog /home/www", backup[13]}));
    const LeftOutReason program = LeftOutReason::StartsProgram;
    const LeftOutReason file = LeftOutReason::ReadsFile;
    EXPECT_EQ(leftOut, (std::vector<LeftOutLine>{{backup[3], file},
                                                 {backup[4], program},
                                                 {backup[5], program},
                                                 {backup[9], program},
                                                 {backup[11], file},
                                                 {backup[12], file}}));
}

TEST(VirtualHostMerge, NameVirtualHostLinesOnce) {
    const Lines live = {"NameVirtualHost 10.0.0.1:80"};
    // One line is produced per address not already declared in live, with duplicates dropped and
    // the input order kept. Port 80 is appended, and IPv6 addresses are put in brackets.
    EXPECT_EQ(nameVirtualHostLines({"10.0.0.1", "10.0.0.2", "2001:db8::1", "10.0.0.2"}, live),
              (Lines{"NameVirtualHost 10.0.0.2:80", "NameVirtualHost [2001:db8::1]:80"}));
}
