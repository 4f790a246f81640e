// The line buffer, turn file names and UTF-16 lengths.
#include <gtest/gtest.h>

#include <climits>

#include "agent/Agent.h"
#include "base/Text.h"

namespace folvane {
namespace {

using Lines = std::vector<std::string>;

// Feeds the output in the given pieces and collects every line, the tail included.
Lines cut(const std::vector<std::string>& reads) {
    LineBuffer buffer;
    Lines out;
    for (const auto& r : reads)
        for (auto& line : buffer.append(r)) out.push_back(line);
    for (auto& line : buffer.finish()) out.push_back(line);
    return out;
}

TEST(LineBuffer, CutsLinesAcrossReads) {
    struct Case {
        const char* what;
        std::vector<std::string> reads;
        Lines lines;
    };
    const Case cases[] = {
        {"a newline inside the first read", {"a\nb", "c\n"}, {"a", "bc"}},
        {"a last line without newline", {"one\ntwo"}, {"one", "two"}},
        {"empty lines dropped", {"a\n\n\nb\n"}, {"a", "b"}},
        {"carriage return kept", {"dos\r\n"}, {"dos\r"}},
        {"invalid UTF-8 dropped, neighbours kept", {"ok\n\xff\xfe\nfine\n"}, {"ok", "fine"}},
        {"an overlong form is not UTF-8", {"\xc0\xaf\nx\n"}, {"x"}},
        {"an invalid tail is dropped", {"a\n\xe2\x82"}, {"a"}},
        {"only newlines", {"\n", "\n"}, {}},
        {"nothing at all", {}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(cut(c.reads), c.lines) << c.what;
}

TEST(LineBuffer, EverySplitPointGivesTheSameLines) {
    // Multi-byte characters of two, three and four bytes, a CR, an empty line and a tail.
    const std::string output = "caf\xc3\xa9\n\xe2\x82\xac 5\r\n\n\xf0\x9f\x98\x80 smile\nlast \xc3\xa9";
    const Lines expected = {"caf\xc3\xa9", "\xe2\x82\xac 5\r", "\xf0\x9f\x98\x80 smile", "last \xc3\xa9"};
    for (std::size_t i = 0; i <= output.size(); ++i) {
        EXPECT_EQ(cut({output.substr(0, i), output.substr(i)}), expected) << "split at " << i;
        for (std::size_t j = i; j <= output.size(); ++j)
            ASSERT_EQ(cut({output.substr(0, i), output.substr(i, j - i), output.substr(j)}), expected)
                << "split at " << i << " and " << j;
    }
    std::vector<std::string> bytes;
    for (char c : output) bytes.emplace_back(1, c);
    EXPECT_EQ(cut(bytes), expected) << "one byte per read";
}

TEST(LineBuffer, KeepsOnlyTheUnfinishedTail) {
    LineBuffer buffer;
    EXPECT_EQ(buffer.append("a\nb\nc"), (Lines{"a", "b"}));
    EXPECT_EQ(buffer.append("d"), Lines{});
    EXPECT_EQ(buffer.finish(), Lines{"cd"});
    EXPECT_EQ(buffer.finish(), Lines{}) << "a finished buffer is empty";
}

TEST(TurnFileName, KeepsOnlyOnePlainFileName) {
    const std::string longest(NAME_MAX, 'n');
    struct Case {
        std::string given;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"paper.txt", "paper.txt"}, {"a/b/c.txt", "c.txt"},
        {"/etc/passwd", "passwd"},  {"../../outside.txt", "outside.txt"},
        {"notes/", "notes"},        {"..", std::nullopt},
        {"a/..", std::nullopt},     {".", std::nullopt},
        {"", std::nullopt},         {"/", std::nullopt},
        {"///", std::nullopt},      {std::string("x\0y", 3), std::nullopt},
        {longest, longest},         {longest + "n", std::nullopt},
        {".hidden", ".hidden"},
    };
    for (const auto& c : cases) EXPECT_EQ(TurnFileName(c.given), c.name) << "name: " << c.given;
}

TEST(Text, Utf16LengthCountsSurrogatePairsTwice) {
    EXPECT_EQ(Utf16Length(""), 0u);
    EXPECT_EQ(Utf16Length("abc"), 3u);
    EXPECT_EQ(Utf16Length("caf\xc3\xa9"), 4u);
    EXPECT_EQ(Utf16Length("\xe2\x82\xac"), 1u);
    EXPECT_EQ(Utf16Length("\xf0\x9f\x98\x80!"), 3u);
}

}  // namespace
}  // namespace folvane
