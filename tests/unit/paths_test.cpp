// The path helpers the library, the desktop ask and the tiling share.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace folvane
