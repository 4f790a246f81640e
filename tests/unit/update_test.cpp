// The self-update in the simulated desktop: real archives, made and signed by the test and served on
// loopback, a real bundle on disk, the simulated trash, and the real relaunch process.
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <sodium.h>

#include "app/AppSettings.h"
#include "platform/common/CurlHttp.h"
#include "tests/support/AppFixture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/UpdateFixture.h"
#include "update/BundleInstall.h"

namespace folvane::testing {
namespace {

namespace fs = std::filesystem;

const char* kAsideMessage = "could not move the old app aside: ";

// The page has said hello; the running bundle is signed with the test's key; the server hands out
// whatever archive the test left in "archive".
class UpdateTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        hello(lib());
        lib().clearRecords();
        server.server.Get("/app.zip", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.set_content(ReadBytes(archive), "application/zip");
        });
        server.server.Get("/missing.zip", [this](const httplib::Request&, httplib::Response& res) {
            ++requests;
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        server.start();
        archive = desktop.home() + "/served.zip";
        useBundleAt(desktop.home() + "/Applications/Folvane Library.app");
    }

    std::string& bundlePath() { return desktop.platform().folders.bundle; }
    std::string temp() { return desktop.platform().folders.temp; }

    // The running bundle at this path: its program notes how it was started in "relaunched.txt".
    void useBundleAt(const std::string& path) {
        bundlePath() = path;
        MakeSignedBundle(path, programNoting("old build"), keys, "old data");
    }
    std::string programNoting(const std::string& build) {
        return "#!/bin/sh\nprintf '%s\\n' '" + build + "' \"$0\" \"$#\" > '" + desktop.home() + "/relaunched.txt'\n";
    }
    // A signed new build packed as the served archive.
    std::string newBundle(const SigningKeys& signer, const SignedBuild& build = kNewBuild) {
        const std::string staged = desktop.home() + "/staging/Folvane Library.app";
        fs::remove_all(staged);
        MakeSignedBundle(staged, programNoting("new build"), signer, "new data", build);
        return staged;
    }
    // What an install leaves beside the running bundle.
    std::vector<std::string> besideTheBundle() {
        std::vector<std::string> out;
        std::error_code ec;  // a name too long to exist is not there
        for (const auto& path : {PartialBundle(bundlePath()), StagedBundle(bundlePath())})
            if (fs::exists(fs::symlink_status(path, ec))) out.push_back(path);
        return out;
    }
    void pack(const std::string& bundleFolder) {
        fs::remove(archive);
        ASSERT_TRUE(ZipFolder(bundleFolder, archive));
    }

    void update(const std::string& path = "/app.zip") {
        lib().post({{"action", "updateApp"}, {"url", server.base() + path}});
    }
    std::vector<Json> doneEvents() {
        std::vector<Json> out;
        for (const Json& e : lib().events())
            if (e.value("type", "") == "updateDone") out.push_back(e);
        return out;
    }
    bool waitForDone() {
        return desktop.mainQueue.waitFor([&] { return !doneEvents().empty(); });
    }
    std::vector<std::string> stages() {
        std::vector<std::string> out;
        for (const Json& e : lib().events())
            if (e.value("type", "") == "updateProgress") out.push_back(e.value("stage", ""));
        return out;
    }
    std::vector<std::string> workingFolders() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(temp()))
            if (e.path().filename().string().rfind("folvane-library-update-", 0) == 0) out.push_back(e.path().string());
        return out;
    }
    // The failure's message, after checking that the update ended once and that the running
    // bundle is as it was, the trash empty and the application still running.
    std::string failure() {
        EXPECT_TRUE(waitForDone());
        desktop.mainQueue.advance(1);
        auto done = doneEvents();
        EXPECT_EQ(done.size(), 1u);
        if (done.empty()) return "";
        EXPECT_EQ(done[0].value("ok", true), false);
        EXPECT_EQ(ReadBytes(bundlePath() + "/share/folvane-library/build.txt"), "old data");
        EXPECT_EQ(CheckBundle(bundlePath(), keys.publicKey), SignatureCode::Valid);
        EXPECT_EQ(desktop.trash.items(), std::vector<std::string>{});
        EXPECT_FALSE(desktop.app.terminated);
        // Nothing of the update is left: no working folder, nothing beside the bundle.
        EXPECT_EQ(workingFolders(), std::vector<std::string>{});
        EXPECT_EQ(besideTheBundle(), std::vector<std::string>{});
        std::string message = done[0].value("error", "");
        EXPECT_TRUE(logHas("update failed: " + message));
        return message;
    }

    SigningKeys keys;
    LoopbackServer server;
    std::string archive;
    std::atomic<int> requests{0};
};

TEST_F(UpdateTest, AGoodUpdateReplacesTheBundleCleansUpAndRelaunchesTheNewBuildAfterQuitting) {
    const std::string staged = newBundle(keys);
    pack(staged);
    update();
    ASSERT_TRUE(waitForDone());
    EXPECT_EQ(stages(), (std::vector<std::string>{"downloading", "unpacking", "checking signature", "installing"}));
    auto done = doneEvents();
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], (Json{{"type", "updateDone"}, {"ok", true}}));
    for (const char* line : {"update: downloading", "update: unpacking", "update: checking signature",
                             "update: installing", "update: installed, relaunching"})
        EXPECT_TRUE(logHas(line)) << line;

    // The new build is in the old one's place; nothing is left in the trash or the temporary folder.
    EXPECT_EQ(ReadBytes(bundlePath() + "/share/folvane-library/build.txt"), "new data");
    EXPECT_EQ(CheckBundle(bundlePath(), keys.publicKey), SignatureCode::Valid);
    // The old one went to the trash from beside the bundle, after the exchange.
    EXPECT_EQ(desktop.trash.trashedOriginals, std::vector<std::string>{StagedBundle(bundlePath())});
    EXPECT_EQ(desktop.trash.items(), std::vector<std::string>{});
    EXPECT_EQ(workingFolders(), std::vector<std::string>{});
    EXPECT_EQ(besideTheBundle(), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(temp()));

    // The application quits half a second later; the relaunch starts the new build by itself.
    desktop.mainQueue.advance(0.4);
    EXPECT_FALSE(desktop.app.terminated);
    desktop.mainQueue.advance(0.2);
    EXPECT_TRUE(desktop.app.terminated);
    const std::string noted = desktop.home() + "/relaunched.txt";
    ASSERT_TRUE(Eventually([&] { return fs::exists(noted) && fs::file_size(noted) > 0; }));
    EXPECT_EQ(ReadBytes(noted), "new build\n" + bundlePath() + "/bin/folvane-library\n0\n");
}

TEST_F(UpdateTest, ABundlePathThatIsSpecialToTheShellIsRelaunchedExactly) {
    useBundleAt(desktop.home() + "/Apps $HOME `touch pwned` 'quoted' \"double\" ; & |/Folvane Library.app");
    pack(newBundle(keys));
    update();
    ASSERT_TRUE(waitForDone());
    ASSERT_EQ(doneEvents()[0].value("ok", false), true) << doneEvents()[0].dump();
    const std::string noted = desktop.home() + "/relaunched.txt";
    ASSERT_TRUE(Eventually([&] { return fs::exists(noted) && fs::file_size(noted) > 0; }));
    EXPECT_EQ(ReadBytes(noted), "new build\n" + bundlePath() + "/bin/folvane-library\n0\n");
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(desktop.home() + "/pwned"));
}

// The manifest text as SignBundle wrote it, changed by the edit and signed again with the keys.
void ResignManifest(const std::string& bundleFolder, const SigningKeys& keys, const std::function<void(Json&)>& edit) {
    Json manifest = Json::parse(ReadBytes(bundleFolder + "/" + bundle::kManifest));
    edit(manifest);
    const std::string text = manifest.dump(1) + "\n";
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                         keys.secretKey.data());
    WriteBundleFile(bundleFolder + "/" + bundle::kManifest, text);
    WriteBundleFile(bundleFolder + "/" + bundle::kManifestSignature, KeyToHex(signature, sizeof signature) + "\n");
}

TEST_F(UpdateTest, ArchivesThatAreNotAGoodBuildEndTheUpdateAtTheirStageAndLeaveNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<std::string> stages;
        std::string message;
    };
    const std::vector<std::string> unpacked{"downloading", "unpacking"};
    const std::vector<std::string> checked{"downloading", "unpacking", "checking signature"};
    const std::string escaped = desktop.home() + "/escaped.txt";
    const std::string notNewer = "This update is not newer than the running program.";
    const std::vector<Case> cases = {
        {"only documents",
         [&] {
             WriteZip(archive, {{ArchiveEntry::File, "Documents/readme.txt", "read me"}});
         },
         unpacked, "the download held no app"},
        {"not an archive", [&] { WriteBundleFile(archive, "<html>Sign in</html>"); }, unpacked,
         "the download held no app"},
        // The manifest is checked before anything is unpacked.
        {"signed by another key", [&] { pack(newBundle(SigningKeys())); }, unpacked,
         "the downloaded app is not signed like this one (code 3)"},
        {"not signed",
         [&] {
             std::string b = newBundle(keys);
             fs::remove(b + "/" + bundle::kManifest);
             pack(b);
         },
         unpacked, "the downloaded app is not signed like this one (code 1)"},
        {"a replay of the running build",
         [&] {
             pack(newBundle(keys, {Build().version, Build().build}));
         },
         unpacked, notNewer},
        {"an older build",
         [&] {
             pack(newBundle(keys, {"0.1", "200001010000-0000000"}));
         },
         unpacked, notNewer},
        {"a manifest that names no build",
         [&] {
             std::string b = newBundle(keys);
             ResignManifest(b, keys, [](Json& m) {
                 m.erase("build");
                 m.erase("version");
             });
             pack(b);
         },
         unpacked, notNewer},
        {"more listed than the disk holds",
         [&] {
             std::string b = newBundle(keys);
             ResignManifest(b, keys, [](Json& m) {
                 for (Json& e : m["entries"])
                     if (e.value("kind", "") == "file") e["size"] = std::int64_t(1) << 60;
             });
             pack(b);
         },
         unpacked,
         "there is not enough free space for the update (" + std::to_string((std::int64_t(3) << 60) / 1000000 + 1) +
             " MB needed)"},
        {"a file grown past its signed size",
         [&] {
             std::string b = newBundle(keys);
             WriteBundleFile(b + "/share/folvane-library/build.txt", "new data, and then much more");
             pack(b);
         },
         unpacked,
         "the download holds an entry larger than its signed size (\"Folvane Library.app/share/folvane-library/build.txt\")"},
        {"one byte changed",
         [&] {
             std::string b = newBundle(keys);
             WriteBundleFile(b + "/share/folvane-library/build.txt", "new dato");
             pack(b);
         },
         checked, "the downloaded app is not signed like this one (code 10)"},
        {"a file added",
         [&] {
             std::string b = newBundle(keys);
             WriteBundleFile(b + "/bin/helper", "#!/bin/sh\n", true);
             pack(b);
         },
         unpacked, "the downloaded app is not signed like this one (code 8)"},
        {"a file removed",
         [&] {
             std::string b = newBundle(keys);
             fs::remove(b + "/share/folvane-library/build.txt");
             pack(b);
         },
         checked, "the downloaded app is not signed like this one (code 7)"},
        {"a dot-dot entry",
         [&] {
             WriteZip(archive, {{ArchiveEntry::File, "Folvane Library.app/../../../escaped.txt", "x"}});
         },
         unpacked, "the download holds an entry outside its folder (\"Folvane Library.app/../../../escaped.txt\")"},
        {"an absolute entry",
         [&] {
             WriteZip(archive, {{ArchiveEntry::File, escaped, "x"}});
         },
         unpacked, "the download holds an entry outside its folder (\"" + escaped + "\")"},
        {"a link out",
         [&] {
             WriteZip(archive, {{ArchiveEntry::Symlink, "Folvane Library.app", "../../.."},
                                {ArchiveEntry::File, "Folvane Library.app/escaped.txt", "x"}});
         },
         unpacked, "the download holds a link that leads out of its folder (\"Folvane Library.app\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lib().clearRecords();
        c.arrange();
        update();
        EXPECT_EQ(failure(), c.message);  // which also finds no working folder left
        EXPECT_EQ(stages(), c.stages);
        EXPECT_FALSE(fs::exists(escaped));
        EXPECT_TRUE(fs::is_empty(temp()));
    }
}

TEST_F(UpdateTest, OnlyWhatTheManifestListsIsUnpacked) {
    // The signed bundle and, beside it, a file the manifest does not list.
    const std::string staged = newBundle(keys);
    const std::string zeros = desktop.home() + "/staging/zeros.bin";
    WriteBundleFile(zeros, std::string(4 << 20, '\0'));
    std::vector<ArchiveEntry> entries{{ArchiveEntry::File, "zeros.bin", ReadBytes(zeros)}};
    for (const auto& e : fs::recursive_directory_iterator(staged)) {
        const std::string name = "Folvane Library.app/" + e.path().lexically_relative(staged).generic_string();
        if (e.is_directory()) entries.push_back({ArchiveEntry::Folder, name + "/", "", 0755});
        else
            entries.push_back({ArchiveEntry::File, name, ReadBytes(e.path()),
                               unsigned(fs::status(e.path()).permissions() & fs::perms::mask)});
    }
    WriteZip(archive, entries);
    // While the old bundle goes to the trash, the working folder holds what was unpacked.
    std::vector<std::string> unpacked;
    desktop.trash.afterTrash = [&] {
        for (const auto& w : workingFolders())
            for (const auto& e : fs::directory_iterator(w)) unpacked.push_back(e.path().filename().string());
    };
    update();
    ASSERT_TRUE(waitForDone());
    EXPECT_EQ(doneEvents()[0].value("ok", false), true) << doneEvents()[0].dump();
    std::sort(unpacked.begin(), unpacked.end());
    EXPECT_EQ(unpacked, (std::vector<std::string>{"Folvane Library.app", "app.zip"}));
    EXPECT_EQ(ReadBytes(bundlePath() + "/share/folvane-library/build.txt"), "new data");
}

TEST_F(UpdateTest, FailuresBeforeTheDownloadAnswerAtOnceAndFetchNothing) {
    struct Case {
        const char* name;
        std::string url;
        std::string bundle;  // "" keeps the running bundle
        std::string message;
    };
    // A folder that nobody may write to, root included.
    const std::string unwritable = ::geteuid() == 0 ? "/proc/self" : desktop.home() + "/ReadOnly";
    if (::geteuid() != 0) {
        fs::create_directories(unwritable);
        fs::permissions(unwritable, fs::perms(0555));
    }
    const std::vector<Case> cases = {
        {"empty address", "", "", "no download address"},
        {"not an address", "app.zip", "", "no download address"},
        {"a space in it", server.base() + "/app zip", "", "no download address"},
        {"translocated", server.base() + "/app.zip",
         "/private/var/folders/xy/AppTranslocation/1234/d/Folvane Library.app",
         "Move Folvane Library into your Applications folder first, then update."},
        {"unwritable folder", server.base() + "/app.zip", unwritable + "/Folvane Library.app",
         "This app's folder is not writable. Move it to your Applications folder and try again."},
    };
    const std::string running = bundlePath();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        lib().clearRecords();
        bundlePath() = c.bundle.empty() ? running : c.bundle;
        lib().post({{"action", "updateApp"}, {"url", c.url}});
        desktop.mainQueue.runUntilIdle();
        auto done = doneEvents();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0], (Json{{"type", "updateDone"}, {"ok", false}, {"error", c.message}}));
        EXPECT_EQ(stages(), std::vector<std::string>{});
        EXPECT_TRUE(logHas("update failed: " + c.message));
    }
    EXPECT_EQ(requests.load(), 0);
    if (::geteuid() != 0) fs::permissions(unwritable, fs::perms(0755));
}

TEST_F(UpdateTest, ADownloadAnswered404FailsWithItsStatus) {
    update("/missing.zip");
    EXPECT_EQ(failure(), "download failed (HTTP 404)");
    EXPECT_EQ(stages(), std::vector<std::string>{"downloading"});
    EXPECT_EQ(workingFolders(), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_empty(temp()));  // the answer's body is not left behind
}

TEST_F(UpdateTest, AnAddressNobodyAnswersFailsWithTheTransportError) {
    lib().post({{"action", "updateApp"}, {"url", "http://127.0.0.1:" + std::to_string(FreePort()) + "/app.zip"}});
    std::string message = failure();
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find("download failed (HTTP"), std::string::npos) << message;
}

TEST_F(UpdateTest, ARunningProgramOutsideASignedBundleCannotBeUpdated) {
    fs::remove(bundlePath() + "/" + bundle::kPublicKey);
    (void)SignBundle(newBundle(keys), keys.secretKey, kNewBuild);
    pack(desktop.home() + "/staging/Folvane Library.app");
    update();
    ASSERT_TRUE(waitForDone());
    EXPECT_EQ(doneEvents()[0].value("error", ""), "could not read this app's own signature");
    EXPECT_TRUE(fs::exists(bundlePath() + "/" + bundle::kProgram));
}

TEST_F(UpdateTest, ASecondUpdateWhileOneRunsIsRefusedAndTheFirstGoesOn) {
    pack(newBundle(keys));
    update();
    update();
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return doneEvents().size() == 2; }));
    auto done = doneEvents();
    EXPECT_EQ(done[0], (Json{{"type", "updateDone"}, {"ok", false}, {"error", "an update is already running"}}));
    EXPECT_EQ(done[1], (Json{{"type", "updateDone"}, {"ok", true}}));
    EXPECT_EQ(requests.load(), 1);
}

TEST_F(UpdateTest, AnUpdateWhoseDownloadStopsMovingFailsAndTheNextOneRuns) {
    desktop.http.stallWatch = {1024, 1};
    // Headers, then one byte of the archive every 0.3 s.
    PacedServer trickle("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", std::string(100000, 'z'), 1,
                        std::chrono::milliseconds(300));
    lib().post({{"action", "updateApp"}, {"url", trickle.url("/app.zip")}});
    EXPECT_EQ(failure(), StalledText(desktop.http.stallWatch));
    EXPECT_EQ(stages(), std::vector<std::string>{"downloading"});
    EXPECT_TRUE(fs::is_empty(temp()));
    pack(newBundle(keys));
    update();
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return doneEvents().size() == 2; }));
    EXPECT_EQ(doneEvents()[1], (Json{{"type", "updateDone"}, {"ok", true}}));
}

TEST_F(UpdateTest, AnUpdateAfterAFailedOneRuns) {
    update("/missing.zip");
    ASSERT_TRUE(waitForDone());
    pack(newBundle(keys));
    update();
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return doneEvents().size() == 2; }));
    EXPECT_EQ(doneEvents()[1].value("ok", false), true);
}

TEST_F(UpdateTest, ATrashThatRefusesLeavesTheBundleInPlace) {
    desktop.trash.refusal = "Unable to find or create trash directory";
    pack(newBundle(keys));
    update();
    EXPECT_EQ(failure(), std::string(kAsideMessage) + "Unable to find or create trash directory");
    desktop.trash.refusal = "";
    lib().clearRecords();
    update();
    EXPECT_EQ(failure(), std::string(kAsideMessage) + "?");
}

TEST_F(UpdateTest, ACopyThatCannotBeMadeBesideTheBundleLeavesTheOldOneAndNothingElse) {
    // A bundle's name so long that the copy's name beside it is too long for the file system.
    useBundleAt(desktop.home() + "/Applications/" + std::string(250, 'F') + ".app");
    pack(newBundle(keys));
    update();
    EXPECT_EQ(failure(), "could not install the new app: File name too long");
    EXPECT_EQ(stages(), (std::vector<std::string>{"downloading", "unpacking", "checking signature", "installing"}));
    EXPECT_EQ(desktop.trash.trashedOriginals, std::vector<std::string>{});
    desktop.mainQueue.advance(3);
    EXPECT_FALSE(desktop.app.terminated);
    EXPECT_FALSE(fs::exists(desktop.home() + "/relaunched.txt"));
}

TEST_F(UpdateTest, WhenTheTrashKeepsNoPlaceTheOldBundleStaysThereAndTheNewOneIsInstalled) {
    pack(newBundle(keys));
    desktop.trash.hidesWhereItWent = true;
    update();
    ASSERT_TRUE(waitForDone());
    EXPECT_EQ(doneEvents()[0].value("ok", false), true) << doneEvents()[0].dump();
    EXPECT_EQ(ReadBytes(bundlePath() + "/share/folvane-library/build.txt"), "new data");
    ASSERT_EQ(desktop.trash.items().size(), 1u);
    EXPECT_EQ(ReadBytes(desktop.trash.items()[0] + "/share/folvane-library/build.txt"), "old data");
    EXPECT_EQ(besideTheBundle(), std::vector<std::string>{});
}

}  // namespace
}  // namespace folvane::testing
