// The path helpers the library, the desktop ask and the tiling share.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "base/Paths.h"

namespace folvane {
namespace {

TEST(PathForms, LastComponentAndPdfExtensionAgreeOnEveryForm) {
    struct Case {
        const char* path;
        const char* last;
        bool pdf;
    };
    const Case cases[] = {
        {"/papers/ab_12.pdf", "ab_12.pdf", true},
        {"/papers/AB_12.PDF", "AB_12.PDF", true},
        {"/papers/ab_12.Pdf", "ab_12.Pdf", true},
        // A trailing slash names the same file: its name is still there.
        {"/papers/ab_12.pdf/", "ab_12.pdf", true},
        {"/papers/ab_12.pdf//", "ab_12.pdf", true},
        {"ab_12.pdf", "ab_12.pdf", true},
        {"papers/ab_12.pdf", "ab_12.pdf", true},
        {"", "", false},
        {"/", "/", false},
        {"//", "/", false},
        {"/papers/", "papers", false},
        {"/papers/notes.txt", "notes.txt", false},
        {"/papers/pdf", "pdf", false},
        {"/papers/ab_12.pdf.txt", "ab_12.pdf.txt", false},
        {"/papers.pdf/notes", "notes", false},
        {"/papers/.pdf", ".pdf", false},  // a hidden file without an extension
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LastComponent(c.path), c.last) << "path: " << c.path;
        EXPECT_EQ(HasPdfExtension(c.path), c.pdf) << "path: " << c.path;
    }
}

// What stands at a path, a link counted by where it leads or as itself: the library's uploads and
// drags want a file to read, the update's moves want to know what is in the way.
TEST(PathForms, WhatExistsAtAPathWithAndWithoutFollowingLinks) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "folvane-paths-XXXXXX").string();
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    const fs::path here = pattern;
    std::ofstream(here / "paper.pdf") << "%PDF-1.4";
    fs::create_directory(here / "folder");
    fs::create_symlink(here / "paper.pdf", here / "link");
    fs::create_symlink(here / "gone.pdf", here / "dangling");
    struct Case {
        std::string path;
        bool followed, itself;
    };
    const Case cases[] = {
        {(here / "paper.pdf").string(), true, true},
        {(here / "folder").string(), true, true},
        {(here / "folder/").string(), true, true},
        {(here / "link").string(), true, true},
        {(here / "dangling").string(), false, true},
        {(here / "missing.pdf").string(), false, false},
        {(here / "paper.pdf/inside").string(), false, false},
        // Past the longest name the file system takes: nothing, and no exception out of the check.
        {(here / std::string(300, 'a')).string(), false, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathExists(c.path), c.followed) << "path: " << c.path;
        EXPECT_EQ(PathExists(c.path, Links::AsThemselves), c.itself) << "path: " << c.path;
    }
    fs::remove_all(here);
}

}  // namespace
}  // namespace folvane
