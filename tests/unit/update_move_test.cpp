// Moving the new bundle into place: a rename on one file system, a copy that keeps what the
// signature covers (contents, executable bits, links) across file systems, and nothing touched when
// the move cannot happen.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/UpdateFixture.h"
#include "update/MoveItem.h"

namespace folvane::testing {
namespace {

namespace fs = std::filesystem;

std::string MakeFolder(const fs::path& parent, const std::string& prefix) {
    std::string pattern = (parent / (prefix + "-XXXXXX")).string();
    return ::mkdtemp(pattern.data()) ? pattern : "";
}

// A signed bundle at the path.
void MakeBundle(const std::string& path, const SigningKeys& keys) {
    MakeSignedBundle(path, "#!/bin/sh\necho new\n", keys);
    fs::create_symlink("../share", path + "/bin/data");
    ASSERT_TRUE(SignBundle(path, keys.secretKey, kNewBuild));
}

class MoveItemTest : public ::testing::Test {
protected:
    void SetUp() override { here = MakeFolder(fs::temp_directory_path(), "folvane-move"); }
    void TearDown() override {
        for (const auto& f : {here, elsewhere})
            if (!f.empty()) fs::remove_all(f);
    }
    std::string here, elsewhere;
    SigningKeys keys;
};

TEST_F(MoveItemTest, OnOneFileSystemTheBundleIsRenamed) {
    MakeBundle(here + "/work/Folvane Library.app", keys);
    struct stat before {
    }, after{};
    ASSERT_EQ(::stat((here + "/work/Folvane Library.app").c_str(), &before), 0);
    ASSERT_TRUE(MoveItem(here + "/work/Folvane Library.app", here + "/Folvane Library.app"));
    ASSERT_EQ(::stat((here + "/Folvane Library.app").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);  // the same folder, not a copy
    EXPECT_FALSE(fs::exists(here + "/work/Folvane Library.app"));
    EXPECT_EQ(CheckBundle(here + "/Folvane Library.app", keys.publicKey), SignatureCode::Valid);
}

TEST_F(MoveItemTest, AcrossFileSystemsTheBundleArrivesWholeAndStillSigned) {
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(here.c_str(), &a), 0);
    if (::stat("/dev/shm", &b) != 0 || a.st_dev == b.st_dev || ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system at /dev/shm";
    elsewhere = MakeFolder("/dev/shm", "folvane-move");
    MakeBundle(elsewhere + "/Folvane Library.app", keys);
    ASSERT_TRUE(MoveItem(elsewhere + "/Folvane Library.app", here + "/Folvane Library.app"));
    EXPECT_FALSE(fs::exists(elsewhere + "/Folvane Library.app"));
    EXPECT_FALSE(fs::exists(here + "/Folvane Library.app.partial"));
    EXPECT_EQ(CheckBundle(here + "/Folvane Library.app", keys.publicKey), SignatureCode::Valid);
    EXPECT_TRUE(fs::is_symlink(here + "/Folvane Library.app/bin/data"));
}

TEST_F(MoveItemTest, AMoveThatCannotHappenTouchesNothing) {
    MakeBundle(here + "/work/Folvane Library.app", keys);
    WriteBundleFile(here + "/Folvane Library.app/keep.txt", "someone else's");
    auto taken = MoveItem(here + "/work/Folvane Library.app", here + "/Folvane Library.app");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "File exists");
    EXPECT_EQ(ReadBytes(here + "/Folvane Library.app/keep.txt"), "someone else's");
    EXPECT_EQ(CheckBundle(here + "/work/Folvane Library.app", keys.publicKey), SignatureCode::Valid);

    auto missing = MoveItem(here + "/work/none.app", here + "/other.app");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory");
    EXPECT_FALSE(fs::exists(here + "/other.app"));
}

}  // namespace
}  // namespace folvane::testing
