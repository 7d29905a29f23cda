/*
 * Unit tests for the text helpers declared in extractToken.h: trimming, picking a numbered field
 * between delimiters, comma splitting, CRLF line splitting, character-class checks, a clamped
 * leading-integer reader and ASCII case-insensitive comparison. Most tests are a table of inputs
 * and expected results run in a loop. Each failure message streams the row's input, so a failing
 * row names itself.
 */
#include <gtest/gtest.h>

#include "extractToken.h"

using Strings = std::vector<std::string>;

// Only blanks and tabs are trimmed. "\r\nx \t" keeps its leading CR LF and loses the trailing "
// \t", giving "\r\nx". A string of blanks trims to empty.
TEST(TrimSpaces, RemovesOnlyBlanksAndTabsAtBothEnds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"\t a b \t", "a b"}, {"   ", ""},           {"", ""},
        {"x", "x"},           {"\r\nx \t", "\r\nx"}, {" x\r\n ", "x\r\n"},
    };
    for (const auto& [input, expected] : cases) {
        // TrimSpaces changes its argument in place, so each row works on a copy of the constant
        // input.
        std::string s = input;
        TrimSpaces(s);
        // The brackets make leading or trailing whitespace visible in a failure message.
        EXPECT_EQ(s, expected) << "input [" << input << "]";
    }
}

// Fields are numbered from 1, so "a:b::d" holds a, b, an empty field and d. Field 3 is found and
// empty, while field 5 lies past the end. Input without the delimiter is a miss even for field 1.
// Field 0, negative fields and an empty delimiter are rejected. "::" is matched as one
// two-character delimiter.
TEST(ExtractToken, PicksFieldsBetweenDelimiters) {
    struct Case {
        std::string delim;
        int field;
        std::string input;
        bool found;
        std::string result;
    };
    const std::vector<Case> cases = {
        {":", 1, "a:b::d", true, "a"},   {":", 2, "a:b::d", true, "b"},
        {":", 3, "a:b::d", true, ""},    {":", 4, "a:b::d", true, "d"},
        {":", 5, "a:b::d", false, ""},   {":", 2, "a:", true, ""},
        {":", 1, "abc", false, ""},  // no delimiter at all
        {":", 2, "abc", false, ""},      {":", 0, "a:b", false, ""},
        {":", -3, "a:b", false, ""},     {"", 1, "a:b", false, ""},
        {"::", 2, "a::b::c", true, "b"}, {"::", 3, "a::b::c", true, "c"},
    };
    for (const auto& c : cases) {
        // The result starts as "stale", so each miss row also checks that the output is cleared to
        // empty rather than left as it was.
        std::string result = "stale";
        EXPECT_EQ(extractToken(c.delim, c.field, c.input, result), c.found)
            << c.input << " field " << c.field;
        EXPECT_EQ(result, c.result) << c.input << " field " << c.field;
    }
}

// A trailing delimiter adds no field ("a,b," gives a and b), while a leading or doubled one adds
// an empty field. A lone "," yields one empty field. Only empty input fails.
TEST(Parse, CutsAtTheDelimiterAndKeepsALoneValue) {
    struct Case {
        std::string input;
        bool ok;
        Strings fields;
    };
    const std::vector<Case> cases = {
        {"a,b", true, {"a", "b"}}, {"a,b,", true, {"a", "b"}},
        {",a", true, {"", "a"}},   {"a,,b", true, {"a", "", "b"}},
        {"abc", true, {"abc"}},  // one database on a server is still a list
        {"", false, {}},           {",", true, {""}},
    };
    for (const auto& c : cases) {
        // The list starts with an entry so the check proves that parse appends after existing
        // entries, and leaves them alone when it fails.
        Strings out = {"kept"};
        EXPECT_EQ(parse(c.input, ",", out), c.ok) << c.input;
        Strings expected = {"kept"};
        // Expected is the pre-filled entry followed by the row's own fields.
        expected.insert(expected.end(), c.fields.begin(), c.fields.end());
        EXPECT_EQ(out, expected) << c.input;
    }
}

TEST(Split, TakesOnlyCompleteCrLfLines) {
    Strings out;
    // The trailing "c" has no CRLF after it, so it is dropped.
    split("a\r\nb\r\nc", out);
    EXPECT_EQ(out, (Strings{"a", "b"}));

    out.clear();
    // Both calls write into the same vector and neither adds anything: empty input and text
    // without any line end.
    split("", out);
    split("no line end", out);
    EXPECT_TRUE(out.empty());

    out.clear();
    // Two CRLFs in a row give an empty line between x and y. The last piece, "y" ended by a lone
    // CR, is also expected in the result.
    split("x\r\n\r\ny\r", out);
    EXPECT_EQ(out, (Strings{"x", "", "y"}));
}

TEST(CharacterClasses, IntegerAndAscii) {
    // The empty string counts as an integer, and leading zeros are accepted. Signs, a decimal
    // point, spaces and letters are not.
    EXPECT_TRUE(isInteger(""));
    EXPECT_TRUE(isInteger("0123"));
    for (const char* bad : {"-1", "+1", "1.5", " 1", "1a"}) {
        EXPECT_FALSE(isInteger(bad)) << bad;
    }
    EXPECT_TRUE(isAsciiString(""));
    // DEL (0x7f) is still ASCII. Only bytes above 0x7f fail the check.
    EXPECT_TRUE(isAsciiString("example.com\x7f"));
    // The literal is split in two because a \x escape takes every following hex digit, and the "c"
    // of "cher" would otherwise join the last escape.
    EXPECT_FALSE(
        isAsciiString("b\xc3\xbc"
                      "cher.de"));
}

// leadingInt skips leading blanks, takes an optional sign, and stops at the first non-digit. With
// no digits it gives 0. Out-of-range values clamp to the int limits, so twenty nines read as
// 2147483647. The minimum is written as -2147483647 - 1 because the literal 2147483648 does not
// fit in an int.
TEST(CharacterClasses, LeadingIntReadsAsAtoiWithoutOverflow) {
    const std::pair<const char*, int> cases[] = {
        {"3306", 3306},
        {" 21abc", 21},
        {"-5", -5},
        {"", 0},
        {"port", 0},
        {"+7", 7},
        {"2147483647", 2147483647},
        {"99999999999999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-99999999999999999999", -2147483647 - 1},
    };
    for (const auto& [text, value] : cases) {
        EXPECT_EQ(leadingInt(text), value) << text;
    }
}

TEST(CaseInsensitive, ComparesAsciiLettersOnly) {
    // Strings of different length are never equal, even when one is a prefix of the other.
    EXPECT_TRUE(equalsIgnoreCase("InsFolder", "insfolder"));
    EXPECT_FALSE(equalsIgnoreCase("InsFolder", "insfolde"));
    EXPECT_TRUE(startsWithIgnoreCase("webspacefolder", "WebSpace"));
    // The text is shorter than the prefix, so it cannot start with it.
    EXPECT_FALSE(startsWithIgnoreCase("Web", "WebSpace"));
}
