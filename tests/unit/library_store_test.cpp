// The library folder, its bookmark, sidecars, the settle timers and the rescan, in the simulated
// desktop with virtual time.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "library/Bookmark.h"
#include "tests/support/AppFixture.h"
#include "tests/support/FifoWatchdog.h"

namespace folvane::testing {
namespace {

namespace fs = std::filesystem;

std::string pdfBody(std::size_t padding = 100) { return "%PDF-1.4\n" + std::string(padding, 'x') + "\n%%EOF\n"; }

void setMTime(const std::string& path, double t) {
    timespec times[2];
    times[0].tv_sec = time_t(std::floor(t));
    times[0].tv_nsec = long((t - std::floor(t)) * 1e9);
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// --- Pure helpers ------------------------------------------------------------------------------

TEST(AccountNames, AreSanitised) {
    struct Case {
        const char* given;
        const char* expected;
    };
    const Case cases[] = {{"Mary Smith-Jones (Lab 2)", "marysmith-joneslab2"},
                          {"ÅSA", "sa"},
                          {"", "default"},
                          {"+++", "default"},
                          {".", "default"},
                          {"..", "default"},
                          {"../../etc", "....etc"},
                          {"a/b", "ab"},
                          {"Demo_1.x", "demo_1.x"}};
    for (const auto& c : cases) EXPECT_EQ(PdfStore::SanitizeAccount(c.given), c.expected) << c.given;
}

TEST(PaperFileNames, ArePlainNamesOrRefused) {
    struct Case {
        std::string id;
        std::optional<std::string> name;
    };
    const std::vector<Case> cases = {{"ab/12/c", "ab_12_c.pdf"},
                                     {"12.b", "12.b.pdf"},
                                     {"../x", ".._x.pdf"},
                                     {"/", "_.pdf"},
                                     // The hidden sidecar, 8 bytes longer, must fit a file name too.
                                     {std::string(243, 'a'), std::string(243, 'a') + ".pdf"},
                                     {std::string(244, 'a'), std::nullopt},
                                     {std::string(247, 'a'), std::nullopt},
                                     {std::string(251, 'a'), std::nullopt},
                                     {std::string(252, 'a'), std::nullopt},
                                     {"", std::nullopt},
                                     {".", std::nullopt},
                                     {"..", std::nullopt},
                                     {std::string("a\0b", 3), std::nullopt}};
    for (const auto& c : cases) EXPECT_EQ(PaperFileName(c.id), c.name) << c.id.size() << " " << c.id;
}

TEST(Sidecars, SitBesideTheirPdf) {
    EXPECT_EQ(PdfStore::sidecarFor("/lib/demo/ab_12_c.pdf"), "/lib/demo/.ab_12_c.pdf.synced");
    EXPECT_EQ(PdfStore::sidecarFor("/lib/demo/12.b.pdf"), "/lib/demo/.12.b.pdf.synced");
}

TEST(TransferAddresses, NeedAnHttpSchemeAndAHost) {
    EXPECT_TRUE(IsTransferAddress("https://bucket.example.org/p/1.pdf?sig=abc"));
    EXPECT_TRUE(IsTransferAddress("http://127.0.0.1:8000/x"));
    for (const char* bad :
         {"", "bucket/p.pdf", "file:///etc/passwd", "ftp://h/x", "https://", "http:///x", "https://h/a b"})
        EXPECT_FALSE(IsTransferAddress(bad)) << bad;
}

class FilesTest : public SimTest {
protected:
    std::string at(const std::string& name) { return desktop.home() + "/" + name; }
};

TEST_F(FilesTest, CompletePdfLooksAtTheHeadAndTheLast2048Bytes) {
    struct Case {
        const char* name;
        std::string content;
        bool complete;
    };
    const std::string eof = "%%EOF";
    const std::vector<Case> cases = {
        {"31 bytes", "%PDF-" + std::string(21, ' ') + eof, false},
        {"32 bytes", "%PDF-" + std::string(22, ' ') + eof, true},
        {"%%EOF before the last 2048 bytes", "%PDF-" + eof + std::string(2048, ' '), false},
        {"%%EOF just inside the last 2048 bytes", "%PDF-" + std::string(100, ' ') + eof + std::string(2043, ' '), true},
        {"no %%EOF yet", "%PDF-1.7\n" + std::string(5000, 'x'), false},
        {"not a PDF", "%!PS-" + std::string(100, ' ') + eof, false},
        {"empty", "", false}};
    for (const auto& c : cases) {
        std::string path = at("case.pdf");
        writeFile(path, c.content);
        EXPECT_EQ(CompletePdf(path), c.complete) << c.name;
    }
    EXPECT_FALSE(CompletePdf(at("missing.pdf")));
    EXPECT_FALSE(CompletePdf(desktop.home()));  // a folder
}

TEST_F(FilesTest, AMultiGigabytePdfIsJudgedByItsEnds) {
    std::string path = at("big.pdf");
    const std::int64_t size = std::int64_t(5) << 30;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "%PDF-1.7", 8, 0), 8);
    ASSERT_EQ(::pwrite(fd, "%%EOF\n", 6, size - 6), 6);  // the rest stays a hole
    ::close(fd);
    EXPECT_EQ(FileSize(path), size);
    EXPECT_TRUE(CompletePdf(path));
    EXPECT_EQ(FileSize(at("missing.pdf")), 0);
    EXPECT_EQ(MTime(at("missing.pdf")), 0);
}

// --- The store with an account -----------------------------------------------------------------

class StoreTest : public SimTest {
protected:
    void SetUp() override { makeStore(); }
    void makeStore() {
        store = std::make_unique<PdfStore>(desktop.platform());
        store->setAccount("demo");
        store->onChange = [this](const std::string& id, double mtime, std::int64_t size) {
            reports.push_back({id, mtime, size});
        };
    }
    // A synced paper: PDF and sidecar, the PDF's time the synced mtime.
    std::string paper(const std::string& id, const std::string& content = pdfBody(), double synced = 1.7e9) {
        std::string path = *store->pathFor(id);
        writeFile(path, content);
        setMTime(path, synced);
        store->markSynced(path, id, "e1", synced);
        return path;
    }
    // The user saves the PDF: new content and time, and the watcher reports its path.
    void save(const std::string& path, double mtime, const std::string& content = pdfBody(200)) {
        writeFile(path, content);
        setMTime(path, mtime);
        desktop.fileWatcher.emit({FileEvent{path, false}});
    }

    struct Report {
        std::string id;
        double mtime;
        std::int64_t size;
    };
    std::vector<Report> reports;
    std::unique_ptr<PdfStore> store;
};

TEST_F(StoreTest, TheLongestAcceptedIdKeepsItsSidecar) {
    std::string id = std::string(120, 'a') + "/" + std::string(122, 'b');
    std::string path = paper(id);
    EXPECT_EQ(*store->sidecarAt(path), (Json{{"id", id}, {"etag", "e1"}}));
    EXPECT_FALSE(store->pathFor(id + "c"));
}

TEST_F(StoreTest, LeftoversOfAnEndedProcessGoWhenTheFolderIsFirstUsed) {
    std::string folder = desktop.home() + "/Documents/Folvane Library/other";
    const std::vector<std::string> leftovers = {".download-a1B2c3", ".synced-Zz9yX8", ".spar/.turn-q1w2e3"};
    const std::vector<std::string> kept = {".download-notes.txt", "paper.pdf", ".spar/.turn-kept-by-user",
                                           ".spar/paper.txt"};
    for (const auto& name : leftovers) writeFile(folder + "/" + name, "half");
    for (const auto& name : kept) writeFile(folder + "/" + name, "mine");
    std::filesystem::create_directory_symlink(desktop.home(), folder + "/.synced-linkxx");
    store->setAccount("other");
    for (const auto& name : leftovers) EXPECT_FALSE(std::filesystem::exists(folder + "/" + name)) << name;
    for (const auto& name : kept) EXPECT_TRUE(std::filesystem::exists(folder + "/" + name)) << name;
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/.synced-linkxx"));
    EXPECT_TRUE(std::filesystem::exists(desktop.home() + "/Documents"));

    // Once the folder is in use, what lies there may belong to a transfer of this process.
    store->setAccount("demo");
    writeFile(folder + "/.download-r4t5y6", "in flight");
    store->setAccount("other");
    EXPECT_TRUE(std::filesystem::exists(folder + "/.download-r4t5y6"));
}

TEST_F(StoreTest, SettingTheSameAccountTwiceChangesNothing) {
    std::string folder = desktop.home() + "/Documents/Folvane Library/demo";
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(logCount("pdfs: folder " + folder), 1u);
    store->setAccount("Demo");
    EXPECT_EQ(desktop.fileWatcher.watchesMade, 1);
    EXPECT_EQ(logCount("pdfs: folder " + folder), 1u);

    store->setAccount(std::nullopt);
    EXPECT_EQ(*store->account, "default");
    EXPECT_EQ(desktop.fileWatcher.liveFolders(),
              std::vector<std::string>{desktop.home() + "/Documents/Folvane Library/default"});
}

TEST_F(StoreTest, MarkSyncedWritesACompactRecordAtomically) {
    std::string path = *store->pathFor("ab/12");
    writeFile(path, pdfBody());
    store->markSynced(path, "ab/12", std::nullopt, 1700000000.25);
    std::ifstream in(PdfStore::sidecarFor(path));
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(Json::parse(text), (Json{{"id", "ab/12"}, {"etag", ""}}));
    EXPECT_EQ(text.find(' '), std::string::npos);
    EXPECT_NEAR(MTime(PdfStore::sidecarFor(path)), 1700000000.25, 1e-6);
    EXPECT_EQ(listing(store->folder()), (std::vector<std::string>{".ab_12.pdf.synced", "ab_12.pdf"}));
}

TEST_F(StoreTest, DamagedSidecarsReadAsAbsent) {
    std::string path = paper("p1");
    for (const char* content : {"not json", "[1,2]", "", "\"id\""}) {
        writeFile(PdfStore::sidecarFor(path), content);
        EXPECT_FALSE(store->sidecarAt(path)) << content;
        save(path, 1.7e9 + 100);
        desktop.mainQueue.advance(2.1);
    }
    EXPECT_TRUE(reports.empty());
}

TEST_F(StoreTest, UnsyncedEditsNeedMoreThanHalfASecond) {
    struct Case {
        const char* name;
        double pdf;
        std::optional<double> sidecar;
        bool unsynced;
    };
    const Case cases[] = {{"exactly 0.5 s newer", 1000.5, 1000.0, false},
                          {"0.6 s newer", 1000.6, 1000.0, true},
                          {"older", 999.0, 1000.0, false},
                          {"sidecar time 0", 5000.0, 0.0, false},
                          {"no sidecar", 5000.0, std::nullopt, false}};
    for (const auto& c : cases) {
        std::string path = *store->pathFor("t");
        fs::remove(PdfStore::sidecarFor(path));
        writeFile(path, pdfBody());
        setMTime(path, c.pdf);
        if (c.sidecar) store->markSynced(path, "t", "e", *c.sidecar);
        EXPECT_EQ(store->hasUnsyncedEdits(path), c.unsynced) << c.name;
    }
}

TEST_F(StoreTest, OneSaveIsReportedTwoSecondsAfterItsEvent) {
    std::string path = paper("ab/12");
    save(path, 1.7e9 + 60);
    desktop.mainQueue.advance(1.9);
    EXPECT_TRUE(reports.empty());
    desktop.mainQueue.advance(0.2);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].id, "ab/12");
    EXPECT_NEAR(reports[0].mtime, 1.7e9 + 60, 1e-3);
    EXPECT_EQ(reports[0].size, std::int64_t(pdfBody(200).size()));
    EXPECT_TRUE(logHas("pdfs: ab_12.pdf edited (mtime 1700000060 > sidecar 1700000000)"));
    EXPECT_TRUE(store->settle.empty());
}

TEST_F(StoreTest, ThreeSavesWithinTwoSecondsMakeOneReport) {
    std::string path = paper("p1");
    save(path, 1.7e9 + 10);
    desktop.mainQueue.advance(0.8);
    save(path, 1.7e9 + 11);
    desktop.mainQueue.advance(0.8);
    save(path, 1.7e9 + 12);
    desktop.mainQueue.advance(1.9);
    EXPECT_TRUE(reports.empty());  // 3.5 s after the first save, 1.9 s after the last
    desktop.mainQueue.advance(0.2);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NEAR(reports[0].mtime, 1.7e9 + 12, 1e-3);
    desktop.mainQueue.advance(10);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(StoreTest, WhatIsNotAnEditIsNotReported) {
    std::string synced = paper("near");
    save(synced, 1.7e9 + 0.4);  // within 0.5 s of the sync
    std::string dropped = store->folder() + "/dropped-in.pdf";
    save(dropped, 1.7e9 + 100);  // no sidecar
    desktop.mainQueue.advance(3);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(store->settle.empty());
}

TEST_F(StoreTest, OnlyPdfExtensionsArmATimer) {
    std::string upper = store->folder() + "/UPPER.PDF";
    writeFile(upper, pdfBody());
    setMTime(upper, 1.7e9);
    store->markSynced(upper, "UPPER", "e", 1.7e9);
    save(upper, 1.7e9 + 30);
    for (const char* other : {"/.UPPER.PDF.synced", "/notes.txt", "/pdf", "/x.pdf.part"})
        desktop.fileWatcher.emit({FileEvent{store->folder() + other, false}});
    EXPECT_EQ(store->settle.size(), 1u);
    desktop.mainQueue.advance(2.1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].id, "UPPER");
}

TEST_F(StoreTest, AnIncompletePdfWaitsForTheNextWrite) {
    std::string path = paper("p1");
    save(path, 1.7e9 + 20, "%PDF-1.7\n" + std::string(4000, 'x'));
    desktop.mainQueue.advance(2.1);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(logHas("pdfs: p1.pdf not a complete PDF yet"));
    EXPECT_EQ(desktop.mainQueue.pendingTimers(), 0u);  // nothing re-armed by itself
    save(path, 1.7e9 + 22);
    desktop.mainQueue.advance(2.1);
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(StoreTest, BusyPapersAreIgnoredByEventsAndByTimers) {
    std::string path = paper("p1");
    store->busy.insert("p1");
    save(path, 1.7e9 + 20);
    EXPECT_TRUE(store->settle.empty());
    store->busy.clear();
    save(path, 1.7e9 + 21);
    store->busy.insert("p1");  // a transfer starts before the timer fires
    desktop.mainQueue.advance(2.1);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(store->settle.empty());
}

// The store goes while the settle timer of a save is pending, and a new store over the same folder
// (the allocator tends to give it the old one's memory) arms its own timer for the same file a
// second later. The old timer, running out first, must not settle the file early through the new
// store, nor touch the freed one (which the sanitizer build reports).
TEST_F(StoreTest, ATimerOutlivingItsStoreDoesNothing) {
    std::string path = paper("p1");
    save(path, 1.7e9 + 20);
    store.reset();
    ASSERT_EQ(desktop.mainQueue.pendingTimers(), 1u);
    desktop.mainQueue.advance(1);
    makeStore();
    save(path, 1.7e9 + 21);
    desktop.mainQueue.advance(1.5);  // past the old timer, short of the new one
    EXPECT_TRUE(reports.empty());
    desktop.mainQueue.advance(0.6);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NEAR(reports[0].mtime, 1.7e9 + 21, 1e-3);
}

TEST_F(StoreTest, AMovedFolderIsLoggedAndWatchedAgain) {
    std::string library = desktop.home() + "/Documents/Folvane Library";
    std::string moved = desktop.home() + "/Papers";
    fs::rename(library, moved);
    desktop.fileWatcher.emit({FileEvent{store->folder(), true}});
    EXPECT_TRUE(logHas("pdfs: folder moved — now " + moved + "/demo"));
    EXPECT_EQ(desktop.fileWatcher.liveFolders(), std::vector<std::string>{moved + "/demo"});
    EXPECT_EQ(desktop.fileWatcher.watchesMade, 2);
}

TEST_F(StoreTest, AWatchThatCannotBeMadeIsLogged) {
    desktop.fileWatcher.refuse = true;
    store->setAccount("other");
    EXPECT_TRUE(logHas("pdfs: could not watch " + desktop.home() + "/Documents/Folvane Library/other"));
    EXPECT_FALSE(store->stream);
}

TEST_F(StoreTest, RescanReportsEditsMadeWhileNotRunning) {
    std::string edited = paper("b/1");
    setMTime(edited, 1.7e9 + 100);
    std::string incomplete = paper("c");
    writeFile(incomplete, "%PDF-1.7 still writing");
    setMTime(incomplete, 1.7e9 + 100);
    std::string busy = paper("d");
    setMTime(busy, 1.7e9 + 100);
    store->busy.insert("d");
    paper("e");  // unchanged
    std::string loose = store->folder() + "/loose.pdf";
    writeFile(loose, pdfBody());  // no sidecar
    store->rescan();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].id, "b/1");
    EXPECT_TRUE(logHas("pdfs: b_1.pdf has unsynced edits from earlier"));
    EXPECT_EQ(logCount("pdfs: c.pdf not a complete PDF yet"), 0u);
}

// The store reads only regular files on its own: a paper replaced by a FIFO (which would hold the
// main thread in open() until someone writes), a paper that is a link and a sidecar that is a link
// are named in the log and left alone, and the rescan and the settle timers go on with the rest.
TEST_F(StoreTest, OnlyRegularPapersAndSidecarsAreRead) {
    const double edited = 1.7e9 + 100;
    std::string ok = paper("ok");
    setMTime(ok, edited);
    std::string fifoPaper = paper("fifo");
    fs::remove(fifoPaper);
    FifoWatchdog fifo(fifoPaper);
    ASSERT_TRUE(fifo.made());
    setMTime(fifoPaper, edited);
    // A complete, newer PDF outside the library, behind a paper's name.
    std::string outside = desktop.home() + "/outside.pdf";
    writeFile(outside, pdfBody());
    setMTime(outside, edited);
    std::string linked = paper("link");
    fs::remove(linked);
    fs::create_symlink(outside, linked);
    // A record outside the folder, behind an edited paper's sidecar.
    std::string recorded = paper("record");
    setMTime(recorded, edited);
    fs::rename(PdfStore::sidecarFor(recorded), desktop.home() + "/record");
    fs::create_symlink(desktop.home() + "/record", PdfStore::sidecarFor(recorded));

    auto reported = [&] {
        std::vector<std::string> ids;
        for (const Report& r : reports) ids.push_back(r.id);
        reports.clear();
        return ids;
    };
    store->rescan();
    EXPECT_EQ(reported(), std::vector<std::string>{"ok"});
    for (const std::string& path : {ok, fifoPaper, linked, recorded})
        desktop.fileWatcher.emit({FileEvent{path, false}});
    desktop.mainQueue.advance(2.1);
    EXPECT_EQ(reported(), std::vector<std::string>{"ok"});
    EXPECT_FALSE(fifo.fired()) << "the store waited for someone to write into the FIFO";
    EXPECT_EQ(logCount("pdfs: fifo.pdf is a FIFO — not read"), 2u);
    EXPECT_EQ(logCount("pdfs: link.pdf is a link — not read"), 2u);
    EXPECT_TRUE(logHas("pdfs: .record.pdf.synced is a link — not read"));
    EXPECT_FALSE(store->sidecarAt(recorded));
}

// --- The library folder's bookmark -------------------------------------------------------------

class BookmarkTest : public SimTest {
protected:
    std::string libraryFolder() { return LibraryFolder(desktop.platform()); }
    std::optional<ResolvedBookmark> stored() {
        auto data = desktop.settings.data(settings::LibraryFolderBookmark);
        if (!data) return std::nullopt;
        return ResolveFolderBookmark(*data, desktop.home());
    }
    std::string defaultFolder() { return desktop.home() + "/Documents/Folvane Library"; }
    static constexpr const char* kLost = "folder: bookmark did not resolve — back to the default";
};

TEST_F(BookmarkTest, WithoutOneTheDefaultIsMadeAndRemembered) {
    EXPECT_EQ(libraryFolder(), defaultFolder());
    EXPECT_TRUE(fs::is_directory(defaultFolder()));
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->path, defaultFolder());
    EXPECT_FALSE(logHas(kLost));
}

TEST_F(BookmarkTest, ARenamedOrMovedFolderIsFollowed) {
    std::string chosen = desktop.home() + "/Research/Papers";
    fs::create_directories(chosen);
    desktop.settings.setData(settings::LibraryFolderBookmark, *MakeFolderBookmark(chosen));
    EXPECT_EQ(libraryFolder(), chosen);

    struct Step {
        const char* name;
        std::string to;
    };
    const Step steps[] = {{"renamed", desktop.home() + "/Research/Reading"},
                          {"moved deeper", desktop.home() + "/Documents/a/b/Reading"},
                          {"moved to the home folder", desktop.home() + "/Reading"}};
    std::string from = chosen;
    for (const auto& step : steps) {
        fs::create_directories(fs::path(step.to).parent_path());
        fs::rename(from, step.to);
        EXPECT_EQ(libraryFolder(), step.to) << step.name;
        auto now = stored();
        ASSERT_TRUE(now) << step.name;
        EXPECT_EQ(now->path, step.to) << step.name;
        EXPECT_FALSE(now->stale) << step.name << ": the bookmark is refreshed";
        from = step.to;
    }
    EXPECT_FALSE(logHas(kLost));
}

TEST_F(BookmarkTest, AFolderRemadeAtItsPlaceIsKeptAndRebookmarked) {
    std::string chosen = desktop.home() + "/Papers";
    fs::create_directories(chosen);
    desktop.settings.setData(settings::LibraryFolderBookmark, *MakeFolderBookmark(chosen));
    fs::rename(chosen, desktop.home() + "/aside");
    fs::create_directories(chosen);  // a new inode at the same path
    fs::remove(desktop.home() + "/aside");
    auto before = ResolveFolderBookmark(*desktop.settings.data(settings::LibraryFolderBookmark), desktop.home());
    ASSERT_TRUE(before);
    EXPECT_TRUE(before->stale);
    EXPECT_EQ(libraryFolder(), chosen);
    EXPECT_FALSE(stored()->stale);
}

TEST_F(BookmarkTest, ADeletedFolderOrDamagedBytesFallBackToTheDefault) {
    std::string chosen = desktop.home() + "/Papers";
    fs::create_directories(chosen);
    const std::vector<Bytes> bookmarks = {*MakeFolderBookmark(chosen), Bytes{'x', 'y'}, Bytes{}};
    fs::remove(chosen);
    for (const Bytes& bookmark : bookmarks) {
        desktop.settings.setData(settings::LibraryFolderBookmark, bookmark);
        std::size_t before = logCount(kLost);
        EXPECT_EQ(libraryFolder(), defaultFolder());
        EXPECT_EQ(logCount(kLost), before + 1);
        EXPECT_EQ(stored()->path, defaultFolder());
    }
}

}  // namespace
}  // namespace folvane::testing
