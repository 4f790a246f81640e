// The freedesktop trash through GIO, on real files of the test desktop's home: where an item went,
// putting it back, erasing it for good.
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>

#include "platform/linux/gtk/GioTrash.h"
#include "tests/linux/support/Support.h"

namespace folvane::desktop_test {
namespace {

namespace fs = std::filesystem;

fs::path InfoOf(const fs::path& trashed) {
    return trashed.parent_path().parent_path() / "info" / (trashed.filename().string() + ".trashinfo");
}

class GioTrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!InTestDesktop()) GTEST_SKIP() << "needs the test desktop's home (scripts/test-desktop.sh)";
    }
    // A folder with a file, like a bundle.
    static void makeItem(const fs::path& item) {
        fs::create_directories(item / "bin");
        WriteFile((item / "bin/folvane-library").string(), "program");
    }
    platform_linux::GioTrash trash;
};

TEST_F(GioTrashTest, AnItemGoesToTheHomeTrashComesBackAndLeavesNoRecord) {
    const fs::path folder = TempFolder("trash-home");
    const fs::path item = folder / "Folvane Library.app";
    makeItem(item);
    auto r = trash.moveToTrash(item.string());
    ASSERT_TRUE(r) << r.error();
    ASSERT_TRUE(r.value());
    const fs::path trashed = *r.value();
    EXPECT_EQ(trashed.parent_path(), fs::path(g_get_user_data_dir()) / "Trash" / "files");
    EXPECT_FALSE(fs::exists(item));
    EXPECT_EQ(ReadFile((trashed / "bin/folvane-library").string()), "program");
    EXPECT_TRUE(fs::exists(InfoOf(trashed)));

    EXPECT_TRUE(trash.putBack(trashed.string(), item.string()));
    EXPECT_EQ(ReadFile((item / "bin/folvane-library").string()), "program");
    EXPECT_FALSE(fs::exists(trashed));
    EXPECT_FALSE(fs::exists(InfoOf(trashed)));

    // A second trip finds the new place, whatever an earlier item of the same name left there.
    WriteFile((folder / "other/Folvane Library.app/x").string(), "x");
    auto earlier = trash.moveToTrash((folder / "other/Folvane Library.app").string());
    ASSERT_TRUE(earlier && earlier.value());
    auto again = trash.moveToTrash(item.string());
    ASSERT_TRUE(again && again.value());
    EXPECT_NE(*again.value(), *earlier.value());
    EXPECT_EQ(ReadFile(*again.value() + "/bin/folvane-library"), "program");

    trash.erase(*again.value());
    trash.erase(*earlier.value());
    for (const auto& p : {*again.value(), *earlier.value()}) {
        EXPECT_FALSE(fs::exists(p));
        EXPECT_FALSE(fs::exists(InfoOf(p)));
    }
    fs::remove_all(folder);
}

TEST_F(GioTrashTest, AMissingItemIsAnErrorWithItsDescription) {
    auto r = trash.moveToTrash(TempFolder("trash-missing") + "/nothing.app");
    ASSERT_FALSE(r);
    EXPECT_FALSE(r.error().empty());
    EXPECT_FALSE(trash.putBack("/nonexistent/trash/files/x", "/nonexistent/x"));
}

}  // namespace
}  // namespace folvane::desktop_test
