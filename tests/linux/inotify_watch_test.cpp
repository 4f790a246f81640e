// The folder watch on real inotify, delivered through the real GLib main loop, driving the store:
// saves, incomplete files, loose PDFs, and the library or account folder moving away.
#include <gtest/gtest.h>
#include <glib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "library/PdfStore.h"
#include "platform/linux/gtk/InotifyWatcher.h"
#include "platform/linux/session/LinuxBase.h"
#include "platform/sim/SimDesktop.h"

namespace folvane::testing {
namespace {

namespace fs = std::filesystem;
using platform_linux::GLibMainQueue;
using platform_linux::InotifyWatcher;

const std::string kPdf = "%PDF-1.4\n" + std::string(500, 'p') + "\n%%EOF\n";

// Runs the GLib main loop until the predicate holds (or a generous limit passes).
bool pumpUntil(const std::function<bool()>& predicate, double limit = 15) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
void pumpFor(double seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    pumpUntil([&] { return std::chrono::steady_clock::now() > until; }, seconds + 1);
}

void write(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

TEST(InotifyWatcher, ReportsFilesInNewSubfoldersOnTheMainThread) {
    sim::SimDesktop desktop;
    GLibMainQueue main;
    InotifyWatcher watcher(main);
    std::string root = desktop.home() + "/watched";
    fs::create_directories(root);
    std::vector<FileEvent> seen;
    bool onMain = true;
    auto watch = watcher.watch(root, 0.2, [&](const std::vector<FileEvent>& events) {
        onMain = onMain && main.isMainThread();
        seen.insert(seen.end(), events.begin(), events.end());
    });
    ASSERT_TRUE(watch);
    fs::create_directories(root + "/a/b");
    ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }));
    write(root + "/a/b/deep.pdf", kPdf);
    auto has = [&](const std::string& path) {
        return std::any_of(seen.begin(), seen.end(),
                           [&](const FileEvent& e) { return e.path == path && !e.rootChanged; });
    };
    ASSERT_TRUE(pumpUntil([&] { return has(root + "/a/b/deep.pdf"); }));
    EXPECT_TRUE(onMain);

    watch.reset();  // the reader stops; nothing more arrives
    seen.clear();
    write(root + "/after.pdf", kPdf);
    pumpFor(0.6);
    EXPECT_TRUE(seen.empty());
    EXPECT_FALSE(watcher.watch(desktop.home() + "/missing", 0.2, [](const std::vector<FileEvent>&) {}));
}

TEST(InotifyWatcher, WritesWithinTheLatencyAreOneBatchNamingEachPathOnceAfterTheLatency) {
    using Clock = std::chrono::steady_clock;
    sim::SimDesktop desktop;
    GLibMainQueue main;
    InotifyWatcher watcher(main);
    std::string root = desktop.home() + "/watched";
    fs::create_directories(root);
    const double latency = 1.0;
    struct Batch {
        std::vector<std::string> paths;
        Clock::time_point at;
    };
    std::vector<Batch> batches;
    auto watch = watcher.watch(root, latency, [&](const std::vector<FileEvent>& events) {
        Batch batch{{}, Clock::now()};
        for (const FileEvent& e : events) batch.paths.push_back(e.rootChanged ? "(root changed)" : e.path);
        batches.push_back(std::move(batch));
    });
    ASSERT_TRUE(watch);
    // A save in several writes (created, written, closed, written again) beside another file's,
    // with the main loop running in between, so an early batch would be seen at once.
    const Clock::time_point first = Clock::now();
    for (int i = 0; i < 4; ++i) {
        write(root + "/a.pdf", kPdf + std::to_string(i));
        write(root + "/b.pdf", kPdf);
        pumpFor(0.05);
    }
    ASSERT_TRUE(pumpUntil([&] { return !batches.empty(); }));
    pumpFor(latency + 0.5);  // and nothing after it
    ASSERT_EQ(batches.size(), 1u);
    std::vector<std::string> paths = batches[0].paths;
    std::sort(paths.begin(), paths.end());
    EXPECT_EQ(paths, (std::vector<std::string>{root + "/a.pdf", root + "/b.pdf"}));
    EXPECT_GE(std::chrono::duration<double>(batches[0].at - first).count(), latency);
}

// The store on the real watcher and main loop; the rest of the desktop is simulated.
class WatchedLibraryTest : public ::testing::Test {
protected:
    WatchedLibraryTest()
        : watcher(main),
          platform{main,
                   desktop.background,
                   desktop.clock,
                   desktop.settings,
                   desktop.platform().folders,
                   desktop.app,
                   desktop,
                   desktop.workspace,
                   desktop.accessibility,
                   desktop.pasteboard,
                   desktop.keyboard,
                   desktop.notifications,
                   desktop.http,
                   watcher,
                   desktop.codeSigning,
                   desktop.archives,
                   desktop.trash} {}

    void SetUp() override {
        store = std::make_unique<PdfStore>(platform);
        store->setAccount("demo");
        store->onChange = [this](const std::string& id, double, std::int64_t size) { reports.push_back({id, size}); };
    }
    // A paper synced 100 s ago.
    std::string paper(const std::string& fileName, const std::string& id) {
        std::string path = store->folder() + "/" + fileName;
        write(path, kPdf);
        double synced = std::floor(MTime(path)) - 100;
        timespec times[2] = {{time_t(synced), 0}, {time_t(synced), 0}};
        ::utimensat(AT_FDCWD, path.c_str(), times, 0);
        store->markSynced(path, id, "e1", synced);
        return path;
    }
    bool logHas(const std::string& line) {
        auto lines = desktop.logLines();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    // Waits until a settle timer was armed and has run out.
    bool settledAfterEvents() {
        return pumpUntil([&] { return !store->settle.empty(); }) && pumpUntil([&] { return store->settle.empty(); });
    }

    struct Report {
        std::string id;
        std::int64_t size;
    };
    sim::SimDesktop desktop;
    GLibMainQueue main;
    InotifyWatcher watcher;
    Platform platform;
    std::unique_ptr<PdfStore> store;
    std::vector<Report> reports;
};

TEST_F(WatchedLibraryTest, OneSaveIsOneReport) {
    std::string path = paper("ab_1.pdf", "ab/1");
    const std::string saved = kPdf + "% note\n%%EOF\n";
    write(path, saved);
    ASSERT_TRUE(pumpUntil([&] { return !reports.empty(); }));
    pumpFor(2.5);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].id, "ab/1");
    EXPECT_EQ(reports[0].size, std::int64_t(saved.size()));
}

TEST_F(WatchedLibraryTest, ASaveInSeveralWritesIsOneReport) {
    std::string path = paper("p1.pdf", "p1");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        for (int i = 0; i < 5; ++i) {
            out << (i == 0 ? std::string("%PDF-1.7\n") : std::string(4000, char('a' + i))) << std::flush;
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
        out << "\n%%EOF\n";
    }
    ASSERT_TRUE(pumpUntil([&] { return !reports.empty(); }));
    pumpFor(2.5);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_FALSE(logHas("pdfs: p1.pdf not a complete PDF yet"));
}

TEST_F(WatchedLibraryTest, AnIncompleteOrLooseOrOtherFileIsNotReported) {
    std::string half = paper("half.pdf", "half");
    write(half, "%PDF-1.7\n" + std::string(3000, 'h'));
    ASSERT_TRUE(pumpUntil([&] { return logHas("pdfs: half.pdf not a complete PDF yet"); }));
    write(store->folder() + "/dropped.pdf", kPdf);  // no sidecar
    write(store->folder() + "/notes.txt", "text");
    ASSERT_TRUE(settledAfterEvents());
    EXPECT_TRUE(reports.empty());
}

TEST_F(WatchedLibraryTest, UpperCaseExtensionsAreWatched) {
    std::string path = paper("SCAN.PDF", "scan");
    write(path, kPdf + "% more\n%%EOF\n");
    ASSERT_TRUE(pumpUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports[0].id, "scan");
}

TEST_F(WatchedLibraryTest, TheWatchFollowsTheLibraryFolder) {
    struct Case {
        const char* name;
        std::string to;
    };
    const Case cases[] = {{"renamed", desktop.home() + "/Documents/Papers"},
                          {"moved", desktop.home() + "/Archive/2026/Papers"}};
    for (const auto& c : cases) {
        std::string library = fs::path(store->folder()).parent_path().string();
        fs::create_directories(fs::path(c.to).parent_path());
        fs::rename(library, c.to);
        ASSERT_TRUE(pumpUntil([&] { return logHas("pdfs: folder moved — now " + c.to + "/demo"); })) << c.name;
        EXPECT_EQ(store->folder(), c.to + "/demo") << c.name;
        std::size_t before = reports.size();
        std::string path = paper(std::string(c.name) + ".pdf", c.name);
        write(path, kPdf + "% edit\n%%EOF\n");
        ASSERT_TRUE(pumpUntil([&] { return reports.size() == before + 1; })) << c.name;
        EXPECT_EQ(reports.back().id, c.name);
    }
}

TEST_F(WatchedLibraryTest, ADeletedAccountFolderIsMadeAgainAndWatched) {
    std::string folder = store->folder();
    paper("p1.pdf", "p1");
    fs::remove_all(folder);
    ASSERT_TRUE(pumpUntil([&] { return logHas("pdfs: folder moved — now " + folder); }));
    EXPECT_TRUE(fs::is_directory(folder));
    std::string path = paper("p2.pdf", "p2");
    write(path, kPdf + "% edit\n%%EOF\n");
    ASSERT_TRUE(pumpUntil([&] { return !reports.empty(); }));
    EXPECT_EQ(reports[0].id, "p2");
}

}  // namespace
}  // namespace folvane::testing
