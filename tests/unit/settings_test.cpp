// The settings: registered defaults, the site base address, and the settings file shared with
// the user and other programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "app/AppSettings.h"
#include "platform/common/JsonFileSettings.h"
#include "platform/sim/SimDesktop.h"
#include "tests/support/FifoWatchdog.h"

namespace folvane {
namespace {

namespace fs = std::filesystem;

TEST(SiteBaseURL, TrailingSlashesGoAndEmptyMeansBuiltIn) {
    struct Case {
        std::optional<std::string> stored;
        std::string expected;
    };
    std::string builtIn = BuiltInAppURL();
    while (!builtIn.empty() && builtIn.back() == '/') builtIn.pop_back();
    const Case cases[] = {
        {std::nullopt, builtIn},
        {"", builtIn},
        {"http://127.0.0.1:8000///", "http://127.0.0.1:8000"},
        {"https://papers.example.org//", "https://papers.example.org"},
        {"https://papers.example.org/app/", "https://papers.example.org/app"},
        {"https://papers.example.org", "https://papers.example.org"},
    };
    for (const auto& c : cases) {
        sim::SimSettings s;
        RegisterDefaults(s);
        if (c.stored) s.setString(settings::AppURL, *c.stored);
        EXPECT_EQ(SiteBaseURL(s), c.expected) << c.stored.value_or("(missing)");
    }
}

TEST(SiteBaseURL, ReadAfreshAtEveryCall) {
    sim::SimSettings s;
    RegisterDefaults(s);
    s.setString(settings::AppURL, "https://one.example.org/");
    EXPECT_EQ(SiteBaseURL(s), "https://one.example.org");
    s.setString(settings::AppURL, "https://two.example.org");
    EXPECT_EQ(SiteBaseURL(s), "https://two.example.org");
}

TEST(RegisteredDefaults, SevenKeysAndNothingStored) {
    sim::SimSettings s;
    RegisterDefaults(s);
    EXPECT_EQ(s.string(settings::AppURL), BuiltInAppURL());
    EXPECT_EQ(s.string(settings::ProjectDir), BuiltInProjectDir(""));
    for (const char* key : {"NSAutomaticSpellingCorrectionEnabled", "NSAutomaticTextReplacementEnabled",
                            "NSAutomaticQuoteSubstitutionEnabled", "NSAutomaticDashSubstitutionEnabled",
                            "NSAutomaticPeriodSubstitutionEnabled"})
        EXPECT_EQ(s.boolean(key), false) << key;
    EXPECT_FALSE(s.data(settings::LibraryFolderBookmark));
    EXPECT_TRUE(s.stored().empty());
    s.setString(settings::ProjectDir, "");
    EXPECT_EQ(ProjectDirectory(s, ""), BuiltInProjectDir(""));
}

// The program in its build folder starts the source tree's reference site; an installed or
// packaged one runs on machines where that folder is not, and has no project folder unless the
// user sets one.
TEST(RegisteredDefaults, OnlyTheProgramInItsBuildFolderHasTheSourceTreesProjectFolder) {
    const std::string source = std::string(FOLVANE_SOURCE_DIR) + "/examples/site";
    const std::string installed = "/usr/lib/folvane-library/Folvane Library.app";
    EXPECT_EQ(BuiltInProjectDir("/home/me/folvane/build"), source);
    EXPECT_EQ(BuiltInProjectDir(installed), "");
    EXPECT_EQ(BuiltInProjectDir("/home/me/folvane/build/Folvane Library.app"), "") << "the bundle target's";

    sim::SimSettings s;
    RegisterDefaults(s, installed);
    EXPECT_EQ(s.string(settings::ProjectDir), "");
    EXPECT_EQ(ProjectDirectory(s, installed), "");
    s.setString(settings::ProjectDir, "/srv/site");
    EXPECT_EQ(ProjectDirectory(s, installed), "/srv/site");
}

TEST(BuildIdentity, HasItsFourForms) {
    const BuildIdentity& b = Build();
    EXPECT_EQ(b.version, "1.0");
    EXPECT_TRUE(std::regex_match(b.build, std::regex("20[0-9]{10}-[0-9a-f]{7}"))) << b.build;
    EXPECT_TRUE(std::regex_match(b.compileDate, std::regex("[A-Z][a-z]{2} [ 123][0-9] [0-9]{4}"))) << b.compileDate;
    EXPECT_TRUE(std::regex_match(b.compileTime, std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]"))) << b.compileTime;
}

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("folvane-settings-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        path = (dir / "com.kestrin.folvanelibrary" / "defaults.json").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    void writeRaw(const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path) << text;
    }
    Json readRaw() {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return Json::parse(s.str());
    }
    fs::path dir;
    std::string path;
};

TEST_F(SettingsFileTest, DefaultsAreNeverWrittenAndStoredValuesWin) {
    JsonFileSettings s(path);
    RegisterDefaults(s);
    EXPECT_EQ(s.string(settings::AppURL), BuiltInAppURL());
    EXPECT_FALSE(fs::exists(path));
    s.setString(settings::AppURL, "https://papers.example.org");
    EXPECT_EQ(readRaw(), Json({{"AppURL", "https://papers.example.org"}}));
    EXPECT_EQ(s.string(settings::AppURL), "https://papers.example.org");
}

TEST_F(SettingsFileTest, AnEditByAnotherProgramIsSeenAtTheNextRead) {
    JsonFileSettings s(path);
    RegisterDefaults(s);
    s.setString(settings::AppURL, "https://one.example.org");
    pid_t child = ::fork();
    if (child == 0) {
        std::ofstream(path) << R"({"AppURL": "https://two.example.org", "ProjectDir": "/srv/site"})";
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    EXPECT_EQ(s.string(settings::AppURL), "https://two.example.org");
    EXPECT_EQ(s.string(settings::ProjectDir), "/srv/site");
}

TEST_F(SettingsFileTest, WritesKeepTheOtherKeysAndReplaceTheFileWhole) {
    writeRaw(R"({"ProjectDir": "/srv/site", "Unknown": {"x": [1, 2]}})");
    JsonFileSettings s(path);
    auto before = fs::status(path);
    s.setData(settings::LibraryFolderBookmark, Bytes{0, 1, 2, 250, 255});
    Json stored = readRaw();
    EXPECT_EQ(stored["ProjectDir"], "/srv/site");
    EXPECT_EQ(stored["Unknown"], Json({{"x", {1, 2}}}));
    EXPECT_EQ(stored["LibraryFolderBookmark"], Json({{"data", "AAEC+v8="}}));
    EXPECT_EQ(s.data(settings::LibraryFolderBookmark), (Bytes{0, 1, 2, 250, 255}));
    s.remove("Unknown");
    EXPECT_FALSE(readRaw().contains("Unknown"));
    // No temporary file is left beside it.
    int files = 0;
    for (auto& e : fs::directory_iterator(fs::path(path).parent_path())) (void)e, ++files;
    EXPECT_EQ(files, 1);
}

TEST_F(SettingsFileTest, WrongTypesReadAsMissingAndBrokenFilesAsEmpty) {
    writeRaw(R"({"AppURL": 5, "NSAutomaticDashSubstitutionEnabled": "yes", "LibraryFolderBookmark": "AAE=",
                 "Other": {"data": "***"}})");
    JsonFileSettings s(path);
    RegisterDefaults(s);
    EXPECT_FALSE(s.string(settings::AppURL));
    EXPECT_EQ(SiteBaseURL(s), BuiltInAppURL().substr(0, BuiltInAppURL().find_last_not_of('/') + 1));
    EXPECT_FALSE(s.boolean("NSAutomaticDashSubstitutionEnabled"));
    EXPECT_FALSE(s.data(settings::LibraryFolderBookmark));
    EXPECT_FALSE(s.data("Other"));

    writeRaw("");
    EXPECT_EQ(s.string(settings::AppURL), BuiltInAppURL());
    // An empty file holds nothing to keep: it stays, and nothing is moved aside.
    EXPECT_TRUE(fs::exists(path));
    for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
        EXPECT_EQ(e.path().filename(), "defaults.json");
    s.setString("Key", "v");
    EXPECT_EQ(readRaw(), Json({{"Key", "v"}}));
}

TEST_F(SettingsFileTest, ABrokenFileIsMovedAsideNeverOverwritten) {
    std::vector<std::string> notes;
    JsonFileSettings s(path, [&](const std::string& message) { notes.push_back(message); });
    RegisterDefaults(s);
    for (const std::string broken : {"{\"AppURL\": \"https://mine.example.org\",}", "[1, 2]", "{\"AppURL\": "}) {
        fs::remove_all(dir);
        notes.clear();
        writeRaw(broken);
        EXPECT_EQ(s.string(settings::AppURL), BuiltInAppURL()) << broken;
        s.setString(settings::LibraryFolderBookmark, "x");
        EXPECT_EQ(readRaw(), Json({{"LibraryFolderBookmark", "x"}})) << broken;
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
            if (e.path().filename().string().rfind("defaults.json.broken-", 0) == 0) aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u) << broken;
        std::ifstream in(aside[0]);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
        ASSERT_EQ(notes.size(), 1u) << broken;
        EXPECT_EQ(notes[0], "settings: " + path + " is not valid JSON — moved to " + aside[0].string() +
                                ", going on with the defaults");
    }
}

// Only a regular settings file is read: a link is not followed (whatever it leads to) and a FIFO is
// not waited for. Like a broken file, it is moved aside with a note and the defaults serve; the
// file it led to is left as it was.
TEST_F(SettingsFileTest, ALinkOrAFifoIsMovedAsideNotRead) {
    std::vector<std::string> notes;
    JsonFileSettings s(path, [&](const std::string& message) { notes.push_back(message); });
    RegisterDefaults(s);
    const std::string target = (dir / "elsewhere.json").string();
    for (const char* what : {"a link", "a FIFO"}) {
        fs::remove_all(dir);
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(target) << R"({"AppURL": "https://elsewhere.example.org"})";
        notes.clear();
        const std::string kind = what;
        std::unique_ptr<testing::FifoWatchdog> fifo;
        if (kind == "a FIFO") {
            fifo = std::make_unique<testing::FifoWatchdog>(path);
            ASSERT_TRUE(fifo->made());
        } else {
            fs::create_symlink(target, path);
        }
        EXPECT_EQ(s.string(settings::AppURL), BuiltInAppURL()) << what;
        if (fifo) { EXPECT_FALSE(fifo->fired()) << "the read waited for someone to write into the FIFO"; }
        std::vector<fs::path> aside;
        for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
            if (e.path().filename().string().rfind("defaults.json.broken-", 0) == 0) aside.push_back(e.path());
        ASSERT_EQ(aside.size(), 1u) << what;
        ASSERT_EQ(notes.size(), 1u) << what;
        EXPECT_EQ(notes[0], "settings: " + path + " is " + kind + ", not read — moved to " + aside[0].string() +
                                ", going on with the defaults");
        s.setString(settings::LibraryFolderBookmark, "x");
        EXPECT_EQ(readRaw(), Json({{"LibraryFolderBookmark", "x"}})) << what;
        std::ifstream in(target);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}),
                  R"({"AppURL": "https://elsewhere.example.org"})");
    }
}

TEST_F(SettingsFileTest, AnUnchangedFileIsNotParsedAgain) {
    JsonFileSettings s(path);
    writeRaw(R"({"AppURL": "https://aaa.example.org"})");
    ::timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    EXPECT_EQ(s.string(settings::AppURL), "https://aaa.example.org");

    // Same inode, size and time: taken as unchanged.
    writeRaw(R"({"AppURL": "https://bbb.example.org"})");
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
    EXPECT_EQ(s.string(settings::AppURL), "https://aaa.example.org");
    // Any of the three changed: read afresh.
    ::timespec later[2] = {{1700000000, 1}, {1700000000, 1}};
    ::utimensat(AT_FDCWD, path.c_str(), later, 0);
    EXPECT_EQ(s.string(settings::AppURL), "https://bbb.example.org");
    writeRaw(R"({"AppURL": "https://ccc.example.org"})");
    fs::rename(path, path + ".old");
    fs::copy_file(path + ".old", path);  // another inode
    ::utimensat(AT_FDCWD, path.c_str(), later, 0);
    EXPECT_EQ(s.string(settings::AppURL), "https://ccc.example.org");
    writeRaw(R"({"AppURL": "https://dddd.example.org"})");
    ::utimensat(AT_FDCWD, path.c_str(), later, 0);
    EXPECT_EQ(s.string(settings::AppURL), "https://dddd.example.org");
}

TEST_F(SettingsFileTest, TheFileIsMadeAndKeptOwnerOnly) {
    mode_t old = ::umask(0);
    JsonFileSettings s(path);
    s.setString(settings::AppURL, "https://papers.example.org");
    auto mode = [&] {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode(), 0600u) << "made";
    ::chmod(path.c_str(), 0644);
    s.setString(settings::ProjectDir, "/srv/site");
    EXPECT_EQ(mode(), 0600u) << "kept";
    ::umask(old);
}

TEST(Base64, RoundTripsEveryLength) {
    Bytes bytes;
    for (int n = 0; n < 40; ++n) {
        EXPECT_EQ(Base64Decode(Base64Encode(bytes)), bytes) << n;
        bytes.push_back(std::uint8_t(n * 37 + 11));
    }
    EXPECT_EQ(Base64Encode(Bytes{'f', 'o', 'o', 'b'}), "Zm9vYg==");
    EXPECT_FALSE(Base64Decode("Zm9v!"));
    EXPECT_FALSE(Base64Decode("Zm=9"));
}

}  // namespace
}  // namespace folvane
