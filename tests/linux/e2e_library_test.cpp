// The PDF library of the built program end to end, in the test desktop, against the reference site
// on loopback: a paper opened from the library page, its edit noticed, uploaded and marked synced,
// a PDF handed to a second start uploaded to the site's inbox, and the page back after its process
// was killed.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/linux/support/ProgramFixture.h"

namespace folvane::desktop_test {
namespace {

// The sample paper whose id has a "/" in it.
const std::string kPaper = "arxiv/2101.00001";
const std::string kFile = "arxiv_2101.00001.pdf";

double ModifiedTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

void SetModifiedTime(const std::string& path, double seconds) {
    timespec times[2];
    times[0].tv_sec = time_t(seconds);
    times[0].tv_nsec = long((seconds - double(times[0].tv_sec)) * 1e9);
    times[1] = times[0];
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

class E2ELibrary : public ProgramTest {
protected:
    std::string folder() const { return home + "/Documents/Folvane Library/demo"; }
    std::string pdf() const { return folder() + "/" + kFile; }
    std::string sidecar() const { return folder() + "/." + kFile + ".synced"; }
    Json sidecarJson() const { return Json::parse(ReadFile(sidecar()), nullptr, false); }

    // The events the library page has logged of a type ("pdfChanged"), one list item each.
    std::size_t pageEvents(const std::string& type) const {
        return CountAccessibles(program->pid(), "list item", "\"type\":\"" + type + "\"");
    }
    std::string pageText() const { return AccessibleText(program->pid()); }

    // The program on the site, its library page showing the papers.
    void startOnTheSite() {
        useSite();
        program = &start();
        ASSERT_TRUE(waitForLog("message: hello")) << ReadFile(logPath());
        ASSERT_TRUE(Pump([&] { return pageText().find(kPaper + " · ") != std::string::npos; }, 30))
            << "the library page lists no papers:\n"
            << pageText();
    }

    // Presses the paper's button on the library page.
    void press(const std::string& button) {
        ASSERT_TRUE(PressButton(program->pid(), button, kPaper + " · ")) << "no " << button << " button";
    }

    // Opens the paper from the library page until the viewer has it.
    void openThePaper() {
        startOnTheSite();
        press("Open");
        ASSERT_TRUE(Pump([&] { return !Records("pdf-viewer").empty(); }, 30)) << ReadFile(logPath());
    }

    // Edits the PDF as another program would: more bytes, a new trailer, a later time.
    void editThePdf() {
        std::string content = ReadFile(pdf());
        ASSERT_GT(content.size(), 100u);
        WriteFile(pdf(), content + "\n% an annotation\n%%EOF\n");
        SetModifiedTime(pdf(), ModifiedTime(sidecar()) + 3);
    }

    Child* program = nullptr;
};

TEST_F(E2ELibrary, OpeningAPaperDownloadsItWithItsSidecarAndHandsItToThePdfViewer) {
    openThePaper();
    const std::string etag = papers()[kPaper].value("etag", "");
    ASSERT_FALSE(etag.empty());

    EXPECT_EQ(Records("pdf-viewer"), std::vector<std::string>{pdf()});
    EXPECT_EQ(ReadFile(pdf()).rfind("%PDF-", 0), 0u);
    EXPECT_EQ(sidecarJson(), (Json{{"id", kPaper}, {"etag", etag}})) << ReadFile(sidecar());
    EXPECT_TRUE(logHas("message: openPdf"));
    EXPECT_TRUE(logHas("pdfs: downloading " + kPaper));
    EXPECT_TRUE(Pump([&] { return pageEvents("pdfOpened") == 1; })) << pageText();
    EXPECT_NE(pageText().find("Opened in the viewer."), std::string::npos);

    // A second press opens the copy already there: no second download.
    press("Open");
    ASSERT_TRUE(Pump([&] { return Records("pdf-viewer").size() == 2; }, 30));
    EXPECT_EQ(count("pdfs: downloading"), 1u);
    EXPECT_TRUE(Pump([&] { return pageEvents("pdfOpened") == 2; })) << pageText();
}

// This program opens PDFs too ("Open With" lists it): where it is the default PDF application, as
// on a desktop without a defaults list where its entry sorts first, "Open" hands the paper to the
// user's other PDF application, never back to the program, which would take it for a dropped
// file and upload it again. With no other one the page is told so.
class E2EOwnEntry : public E2ELibrary {
protected:
    // This program's desktop entry in the program's home, the default for PDFs there; the other
    // PDF applications this machine knows removed too when others is false.
    void makeOurEntryTheDefault(bool others) {
        WriteFile(home + "/data/applications/com.kestrin.folvanelibrary.desktop",
                  "[Desktop Entry]\nType=Application\nName=Folvane Library\nExec=" + std::string(FOLVANE_BINARY) +
                      " %U\nMimeType=application/pdf;\n");
        std::string removed;
        if (!others) {
            GList* all = g_app_info_get_all_for_type("application/pdf");
            for (GList* a = all; a; a = a->next) removed += std::string(g_app_info_get_id(G_APP_INFO(a->data))) + ";";
            g_list_free_full(all, g_object_unref);
            ASSERT_NE(removed.find("folvane-test-pdf-viewer.desktop"), std::string::npos) << removed;
        }
        WriteFile(home + "/config/mimeapps.list",
                  "[Default Applications]\napplication/pdf=com.kestrin.folvanelibrary.desktop\n\n"
                  "[Removed Associations]\napplication/pdf=" +
                      removed + "\n");
    }
};

TEST_F(E2EOwnEntry, OpenHandsThePaperToTheOtherPdfApplication) {
    makeOurEntryTheDefault(true);
    openThePaper();
    EXPECT_EQ(Records("pdf-viewer"), std::vector<std::string>{pdf()});
    EXPECT_TRUE(Pump([&] { return pageEvents("pdfOpened") == 1; })) << pageText();
    EXPECT_EQ(count("dock drop:"), 0u) << ReadFile(logPath());
}

TEST_F(E2EOwnEntry, WithNoOtherPdfApplicationThePageIsTold) {
    makeOurEntryTheDefault(false);
    startOnTheSite();
    press("Open");
    ASSERT_TRUE(Pump([&] { return pageEvents("error") == 1; }, 30)) << ReadFile(logPath()) << pageText();
    EXPECT_NE(pageText().find("No PDF viewer other than Folvane Library is installed"), std::string::npos)
        << pageText();
    EXPECT_EQ(pageEvents("pdfOpened"), 0u);
    EXPECT_TRUE(logHas("open: no PDF application for " + kFile)) << ReadFile(logPath());
    EXPECT_EQ(count("dock drop:"), 0u);
    EXPECT_TRUE(Records("pdf-viewer").empty());
}

TEST_F(E2ELibrary, AnEditFromOutsideReachesThePageOnceItHasSettled) {
    openThePaper();
    ASSERT_TRUE(Pump([&] { return pageEvents("pdfOpened") == 1; }));
    EXPECT_EQ(pageEvents("pdfChanged"), 0u) << "the download itself counted as an edit";

    editThePdf();
    const std::string edited = "pdfs: " + kFile + " edited (mtime ";
    ASSERT_TRUE(Pump([&] { return count(edited) == 1; }, 30)) << ReadFile(logPath());
    ASSERT_TRUE(Pump([&] { return pageEvents("pdfChanged") == 1; })) << pageText();
    EXPECT_NE(pageText().find("Edited locally — upload?"), std::string::npos);
    // Settled means once: the writes of the one edit are not reported one by one.
    PumpFor(3);
    EXPECT_EQ(count(edited), 1u);
    EXPECT_EQ(pageEvents("pdfChanged"), 1u);
}

TEST_F(E2ELibrary, UploadingAnEditPutsItOnTheSiteAndThePageMarksItSynced) {
    openThePaper();
    const std::string before = papers()[kPaper].value("etag", "");
    editThePdf();
    ASSERT_TRUE(Pump([&] { return pageEvents("pdfChanged") == 1; }, 30)) << pageText();

    press("Upload");
    ASSERT_TRUE(waitForLog("pdfs: upload of " + kPaper + " done")) << ReadFile(logPath());
    const std::string after = papers()[kPaper].value("etag", "");
    EXPECT_NE(after, before) << "the site kept the old bytes";
    ASSERT_TRUE(waitForLog("message: markSynced"));
    EXPECT_TRUE(Pump([&] { return sidecarJson() == Json{{"id", kPaper}, {"etag", after}}; })) << ReadFile(sidecar());
    EXPECT_EQ(after.size(), 40u);

    // Synced: the upload is no new edit, and a restart finds nothing to report.
    EXPECT_TRUE(Pump([&] { return pageText().find("Uploaded and synced") != std::string::npos; })) << pageText();
    PumpFor(3);
    EXPECT_EQ(pageEvents("pdfChanged"), 1u);
    programs.front().stop();
    Child& again = start();
    program = &again;
    ASSERT_TRUE(waitForLog("message: hello"));
    ASSERT_TRUE(Pump([&] { return count("message: hello") == 2; }));
    PumpFor(2);
    EXPECT_EQ(count("pdfs: " + kFile + " has unsynced edits from earlier"), 0u) << ReadFile(logPath());
}

// A FIFO put in a paper's place is opened neither by the settle timer nor by the rescan of the
// next start (either would hold the program in open() until someone writes into it): it is named
// in the log and the page's messages go on being answered.
TEST_F(E2ELibrary, AFifoInAPapersPlaceHoldsNothingUp) {
    openThePaper();
    ASSERT_TRUE(Pump([&] { return pageEvents("pdfOpened") == 1; })) << pageText();
    const double synced = ModifiedTime(sidecar());
    ASSERT_EQ(::unlink(pdf().c_str()), 0);
    ASSERT_EQ(::mkfifo(pdf().c_str(), 0600), 0);
    SetModifiedTime(pdf(), synced + 3);
    const std::string skipped = "pdfs: " + kFile + " is a FIFO — not read";
    ASSERT_TRUE(Pump([&] { return count(skipped) == 1; }, 30)) << ReadFile(logPath());
    press("Open");
    EXPECT_TRUE(Pump([&] { return pageEvents("pdfOpened") == 2; }, 30)) << ReadFile(logPath());

    programs.front().stop();
    program = &start();
    ASSERT_TRUE(Pump([&] { return count("message: hello") == 2; }, 30)) << ReadFile(logPath());
    ASSERT_TRUE(Pump([&] { return count(skipped) == 2; }, 30)) << ReadFile(logPath());
    ASSERT_TRUE(Pump([&] { return pageText().find(kPaper + " · ") != std::string::npos; }, 30)) << pageText();
    press("Open");
    EXPECT_TRUE(Pump([&] { return pageEvents("pdfOpened") == 1; }, 30)) << ReadFile(logPath());
}

TEST_F(E2ELibrary, AKilledPageProcessIsReloadedAndThePageWorksAgain) {
    startOnTheSite();
    std::vector<pid_t> processes = WebProcessesOf(program->pid());
    ASSERT_FALSE(processes.empty()) << "no page process";
    for (pid_t pid : processes) ::kill(pid, SIGKILL);
    ASSERT_TRUE(waitForLog("web: page process of the library window ended (crashed) — reloading", 20))
        << ReadFile(logPath());
    // The page is back, greets the program again, and its messages and events flow as before.
    ASSERT_TRUE(Pump([&] { return count("message: hello") == 2; }, 30)) << ReadFile(logPath());
    ASSERT_TRUE(Pump([&] { return pageText().find(kPaper + " · ") != std::string::npos; }, 30)) << pageText();
    press("Open");
    ASSERT_TRUE(Pump([&] { return !Records("pdf-viewer").empty(); }, 30)) << ReadFile(logPath());
    EXPECT_TRUE(Pump([&] { return pageEvents("pdfOpened") == 1; })) << pageText();
    EXPECT_TRUE(program->running());
}

TEST_F(E2ELibrary, APdfNamedOnASecondStartIsUploadedToTheSitesInbox) {
    startOnTheSite();
    const std::string dropped = home + "/Downloads/Field Report.pdf";
    WriteFile(dropped, "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer << /Root 1 0 R >>\n%%EOF\n");
    const std::size_t before = papers().size();

    EXPECT_EQ(start({dropped}).wait(20), 0);
    ASSERT_TRUE(waitForLog("dock drop: Field Report.pdf")) << ReadFile(logPath());
    ASSERT_TRUE(waitForLog("message: inboxUpload")) << ReadFile(logPath());
    ASSERT_TRUE(waitForLog("dock drop: uploading Field Report.pdf"));
    ASSERT_TRUE(waitForLog("dock drop: upload done")) << ReadFile(logPath());
    EXPECT_EQ(count("dock drop: upload"), 2u);

    auto now = papers();
    EXPECT_EQ(now.size(), before + 1);
    std::string added;
    for (const auto& [id, paper] : now)
        if (id.rfind("inbox/", 0) == 0) added = id;
    EXPECT_FALSE(added.empty()) << "no inbox paper on the site";
    EXPECT_TRUE(Pump([&] { return pageText().find("added to the library") != std::string::npos; })) << pageText();
}

}  // namespace
}  // namespace folvane::desktop_test
