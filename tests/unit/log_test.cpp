#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/Log.h"

namespace folvane {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::chrono::system_clock::time_point localTime(int h, int m, int s) {
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 18;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("folvane-log-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ConfigureLog(dir.string(), [] { return localTime(9, 5, 3); });
    }
    void TearDown() override {
        ConfigureLog("/nonexistent-folvane-log-folder");
        fs::remove_all(dir);
    }
    fs::path file() const { return dir / "Folvane Library.log"; }
    fs::path dir;
};

TEST_F(LogTest, LineIsTimeTwoSpacesMessageAndLineFeed) {
    SparLog("pdfs: folder %@", "/x");
    EXPECT_EQ(slurp(file()), "09:05:03  pdfs: folder /x\n");
}

TEST_F(LogTest, AppendsAndNeverTruncates) {
    SparLog("one");
    SparLog("two %d", 2);
    EXPECT_EQ(slurp(file()), "09:05:03  one\n09:05:03  two 2\n");
}

TEST_F(LogTest, MissingFolderLosesTheLineAndCreatesNothing) {
    fs::remove_all(dir);
    SparLog("pdfs: folder %@", "/x");
    EXPECT_FALSE(fs::exists(dir));
}

TEST_F(LogTest, MessageWithLineFeedsIsWrittenUnchanged) {
    SparLog("claude: %@", std::string("a\nb"));
    EXPECT_EQ(slurp(file()), "09:05:03  claude: a\nb\n");
}

TEST_F(LogTest, OutsideStringsStayOnTheirLineAndAreCut) {
    struct Case {
        const char* name;
        std::string given, logged;
    };
    const std::vector<Case> cases = {
        {"plain text is unchanged", "ab/12 é 🙂 \\n", "ab/12 é 🙂 \\n"},
        {"a forged line", "x\n09:00:00  pdfs: forged", "x\\n09:00:00  pdfs: forged"},
        {"returns and tabs", "a\r\tb", "a\\r\\tb"},
        {"terminal escapes", "\x1b[31mred\x07", "\\u001b[31mred\\u0007"},
        {"NUL and DEL", std::string("a\0b\x7f", 4), "a\\u0000b\\u007f"},
        {"C1 controls and line separators",
         "\xc2\x9b"
         "1m\xe2\x80\xa8",
         "\\u009b1m\\u2028"},
        {"bytes that are not UTF-8", "a\xff\xc3(", "a\\xff\\xc3("},
        {"300 characters stay whole", std::string(300, 'x'), std::string(300, 'x')},
        {"longer is cut", std::string(1000000, 'y'), std::string(300, 'y') + "…"},
    };
    for (const auto& c : cases) {
        fs::remove(file());
        SparLog("message: %@ (%s)", Outside(c.given), "ours\tstays");
        EXPECT_EQ(slurp(file()), "09:05:03  message: " + c.logged + " (ours\tstays)\n") << c.name;
    }
    // The cut counts characters and never splits one.
    std::string accents;
    for (int i = 0; i < 400; ++i) accents += "é";
    EXPECT_EQ(FormatLogMessage("%@", Outside(accents)), accents.substr(0, 600) + "…");
}

struct FormatCase {
    std::string expected;
    std::string actual;
};

TEST(LogFormat, EveryConversion) {
    const FormatCase cases[] = {
        {"s=abc", FormatLogMessage("s=%@", std::string("abc"))},
        {"d=-7", FormatLogMessage("d=%d", -7)},
        {"ld=123456789012", FormatLogMessage("ld=%ld", 123456789012L)},
        {"lu=18446744073709551615", FormatLogMessage("lu=%lu", ~0UL)},
        {"lld=-5", FormatLogMessage("lld=%lld", -5LL)},
        {"f0=3", FormatLogMessage("f0=%.0f", 2.5000001)},
        {"f3=1.234", FormatLogMessage("f3=%.3f", 1.2344)},
        {"cs=x y", FormatLogMessage("cs=%s", "x y")},
        {"100% done", FormatLogMessage("100%% done")},
        {"a, b and 3", FormatLogMessage("%@, %s and %lu", "a", std::string("b"), std::size_t(3))},
        {"%", FormatLogMessage("%%")},
        {"null (null)", FormatLogMessage("null %s", static_cast<const char*>(nullptr))},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected);
}

TEST_F(LogTest, TwoProcessesAppendingAtOnceKeepEveryLineWhole) {
    constexpr int kLines = 400;
    pid_t child = ::fork();
    if (child == 0) {
        for (int i = 0; i < kLines; ++i) SparLog("capture: child line %d with some padding text", i);
        ::_exit(0);
    }
    for (int i = 0; i < kLines; ++i) SparLog("pdfs: parent line %d with some padding text", i);
    int status = 0;
    ::waitpid(child, &status, 0);
    std::istringstream in(slurp(file()));
    std::string line;
    int parent = 0, fromChild = 0;
    while (std::getline(in, line)) {
        ASSERT_EQ(line.rfind("09:05:03  ", 0), 0u) << line;
        if (line.find("parent line") != std::string::npos) ++parent;
        else if (line.find("child line") != std::string::npos) ++fromChild;
        else FAIL() << "mixed line: " << line;
        EXPECT_NE(line.find("with some padding text"), std::string::npos) << line;
    }
    EXPECT_EQ(parent, kLines);
    EXPECT_EQ(fromChild, kLines);
}

}  // namespace
}  // namespace folvane
