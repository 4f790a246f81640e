// The install beside the running bundle: the staged copy, and what a start does with what an
// install that died left behind, on real files.
#include <sys/file.h>

#include <filesystem>
#include <functional>

#include "tests/support/AppFixture.h"
#include "tests/support/UpdateFixture.h"
#include "update/BundleInstall.h"

namespace folvane::testing {
namespace {

namespace fs = std::filesystem;

class BundleInstallTest : public SimTest {
protected:
    void SetUp() override {
        bundle = desktop.home() + "/Applications/Folvane Library.app";
        temp = desktop.platform().folders.temp;
        MakeSignedBundle(bundle, "#!/bin/sh\necho old\n", keys, "old data");
    }
    std::string data(const std::string& b) { return ReadBytes(b + "/share/folvane-library/build.txt"); }
    std::string bundle, temp;
    SigningKeys keys;
};

TEST_F(BundleInstallTest, TheStagedCopyIsWholeAndSignedAndAFailedOneLeavesNothing) {
    const std::string candidate = temp + "/work/Folvane Library.app";
    MakeSignedBundle(candidate, "#!/bin/sh\necho new\n", keys, "new data");
    fs::create_symlink("../share", candidate + "/bin/data");
    ASSERT_TRUE(SignBundle(candidate, keys.secretKey, kNewBuild));
    std::vector<std::string> points;
    ASSERT_TRUE(StageBundle(candidate, bundle, [&](const char* point) { points.push_back(point); }));
    EXPECT_EQ(CheckBundle(StagedBundle(bundle), keys.publicKey), SignatureCode::Valid);
    EXPECT_TRUE(fs::is_symlink(StagedBundle(bundle) + "/bin/data"));
    EXPECT_FALSE(fs::exists(PartialBundle(bundle)));
    EXPECT_EQ(CheckBundle(candidate, keys.publicKey), SignatureCode::Valid);  // a copy: the candidate stays
    EXPECT_EQ(data(bundle), "old data");
    ASSERT_GE(points.size(), 3u);
    EXPECT_EQ(points.front(), "staging");
    EXPECT_EQ(points.back(), "staged");

    // A candidate that is gone: nothing is left beside the bundle, not even the earlier copy.
    Done staged = StageBundle(temp + "/work/gone.app", bundle);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), "No such file or directory");
    EXPECT_FALSE(fs::exists(PartialBundle(bundle)));
    EXPECT_FALSE(fs::exists(StagedBundle(bundle)));
}

TEST_F(BundleInstallTest, AStartTidiesUpWhatAnInstallThatDiedLeftBehind) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string bundleData;  // what the bundle holds afterwards
        std::string logged;      // "" for no line
        bool heldByAnother = false;
    };
    const std::string working = temp + "/folvane-library-update-6f1c0e52";
    const std::vector<Case> cases = {
        {"a half-copied bundle",
         [&] { WriteBundleFile(PartialBundle(bundle) + "/bin/folvane-library", "#!/bin/sh\n"); }, "old data",
         "update: removed the half-copied bundle " + PartialBundle(bundle)},
        {"a whole copy beside the bundle",
         [&] { MakeSignedBundle(StagedBundle(bundle), "#!/bin/sh\n", keys, "new data"); }, "old data",
         "update: removed the bundle left beside this one, " + StagedBundle(bundle)},
        {"a whole copy where the bundle is gone",
         [&] {
             MakeSignedBundle(StagedBundle(bundle), "#!/bin/sh\n", keys, "new data");
             fs::remove_all(bundle);
         },
         "new data", "update: finished the interrupted install of " + bundle},
        {"the working folder of an update that died", [&] { WriteBundleFile(working + "/app.zip", "PK"); }, "old data",
         "update: removed the working folder of an update that did not end, " + working},
        {"another process is updating",
         [&] {
             WriteBundleFile(PartialBundle(bundle) + "/bin/folvane-library", "#!/bin/sh\n");
             WriteBundleFile(working + "/app.zip", "PK");
         },
         "old data", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t logged = log().size();
        c.arrange();
        UniqueFd folderLock = c.heldByAnother ? LockBundleFolder(bundle) : UniqueFd();
        UniqueFd workLock = c.heldByAnother ? LockFolder(working) : UniqueFd();
        WriteBundleFile(temp + "/someone-else.txt", "kept");
        RecoverInterruptedUpdate(bundle, temp);
        const std::vector<std::string> all = log();
        const std::vector<std::string> lines(all.begin() + std::ptrdiff_t(logged), all.end());
        EXPECT_EQ(data(bundle), c.bundleData);
        EXPECT_EQ(ReadBytes(temp + "/someone-else.txt"), "kept");
        if (c.heldByAnother) {
            EXPECT_TRUE(fs::exists(PartialBundle(bundle)));
            EXPECT_TRUE(fs::exists(working));
            EXPECT_EQ(lines, std::vector<std::string>{});
        } else {
            EXPECT_FALSE(fs::exists(PartialBundle(bundle)));
            EXPECT_FALSE(fs::exists(StagedBundle(bundle)));
            EXPECT_FALSE(fs::exists(working));
            EXPECT_EQ(lines, std::vector<std::string>{c.logged});
        }
        workLock.reset();
        folderLock.reset();
        fs::remove_all(PartialBundle(bundle));
        fs::remove_all(working);
        fs::remove_all(bundle);
        MakeSignedBundle(bundle, "#!/bin/sh\necho old\n", keys, "old data");
    }
}

}  // namespace
}  // namespace folvane::testing
