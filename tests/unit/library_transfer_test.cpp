// Downloads and uploads against a real loopback HTTP server, and the page's PDF actions, in the
// simulated desktop.
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "base/Url.h"
#include "platform/common/CurlHttp.h"
#include "tests/support/AppFixture.h"
#include "tests/support/LoopbackServer.h"

namespace folvane::testing {
namespace {

namespace fs = std::filesystem;

const std::string kPdf = "%PDF-1.4\n" + std::string(3000, 'p') + "\n%%EOF\n";
const std::string kOldPdf = "%PDF-1.4\nold version\n" + std::string(100, 'o') + "\n%%EOF\n";

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A fetch's answer as the path and the error, each absent when the other is there.
std::pair<std::optional<std::string>, std::optional<std::string>> PathOrError(Result<std::string> answer) {
    if (answer) return {std::move(answer).value(), std::nullopt};
    return {std::nullopt, answer.error()};
}

// The application after a hello, with a paper server.
class LibraryTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        hello(lib());
        lib().clearRecords();
        server.server.Get("/paper.pdf", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(kPdf, "application/pdf");
        });
        server.server.Get("/error-page", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body>Service unavailable, try later</body></html>", "text/html");
        });
        server.server.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content("body", "text/plain");
        });
        // Announces the whole length, sends half, then drops the connection.
        server.server.Get("/drops.pdf", [](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(kPdf.size(), "application/pdf",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset >= kPdf.size() / 2) return false;
                                         sink.write(kPdf.data(), kPdf.size() / 2);
                                         return true;
                                     });
        });
        // An error answer to an upload that would go on for 256 MiB of three-byte characters.
        server.server.Put("/huge-error", [this](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_chunked_content_provider("text/plain", [this](std::size_t offset, httplib::DataSink& sink) {
                static const std::string chunk = [] {
                    std::string c;
                    for (int i = 0; i < 21845; ++i) c += "€";
                    return c;
                }();
                if (offset >= (std::size_t(256) << 20)) {
                    sink.done();
                    return true;
                }
                if (!sink.write(chunk.data(), chunk.size())) return false;
                hugeSent += chunk.size();
                return true;
            });
        });
        server.server.Put(R"(/up/(\d+))", [this](const httplib::Request& req, httplib::Response& res,
                                                 const httplib::ContentReader& reader) {
            {
                std::unique_lock lock(mutex);
                ++uploadsStarted;  // the client has opened the file and sent its headers
                held.notify_all();
                held.wait(lock, [this] { return !holdUploads; });
            }
            std::string body;
            reader([&](const char* data, std::size_t n) {
                body.append(data, n);
                return true;
            });
            std::lock_guard lock(mutex);
            uploads.push_back({req.method, req.get_header_value("Content-Type"), req.get_header_value("x-upsert"),
                               req.has_header("x-upsert"), body});
            res.status = std::stoi(req.matches[1]);
            if (res.status == 413) res.set_content("too big", "text/plain");
            if (res.status == 507) res.set_content(std::string(100000, 'b'), "text/plain");
        });
        server.start();
    }
    void TearDown() override {
        release();
        server.stop();
    }
    void release() {
        std::lock_guard lock(mutex);
        holdUploads = false;
        held.notify_all();
    }

    std::string folder() { return app->library.store->folder(); }
    std::string pathOf(const std::string& id) { return *app->library.store->pathFor(id); }
    // A local paper synced at version etag.
    std::string synced(const std::string& id, const std::string& etag, const std::string& content = kOldPdf) {
        std::string path = pathOf(id);
        writeFile(path, content);
        app->library.store->markSynced(path, id, etag, MTime(path));
        return path;
    }
    // Fetches the paper and waits for the answer: the path, or the error.
    std::pair<std::optional<std::string>, std::optional<std::string>> fetch(const std::string& id,
                                                                            const std::string& url,
                                                                            const std::string& etag) {
        std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> answer;
        app->library.store->ensureLocal(id, url, etag,
                                        [&](Result<std::string> p) { answer.emplace(PathOrError(std::move(p))); });
        EXPECT_TRUE(desktop.mainQueue.waitFor([&] { return answer.has_value(); }, 30)) << id;
        return answer.value_or(std::make_pair(std::nullopt, std::string("no answer")));
    }
    void post(const Json& body) { lib().post(body); }
    bool waitForEvent(const std::string& type) {
        return desktop.mainQueue.waitFor([&] {
            auto t = lib().eventTypes();
            return std::find(t.begin(), t.end(), type) != t.end();
        });
    }
    Json lastEvent() { return lib().events().back(); }
    // What lies in the account folder besides the agent's ".spar" folder.
    std::vector<std::string> papers() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder()))
            if (e.path().filename() != ".spar") out.push_back(e.path().filename().string());
        return out;
    }
    // Leftover temporary files of downloads and sidecar writes.
    std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(folder())) {
            std::string name = e.path().filename().string();
            if (name.rfind(".download-", 0) == 0 || name.rfind(".synced-", 0) == 0) out.push_back(name);
        }
        return out;
    }

    struct Upload {
        std::string method, contentType, upsert;
        bool hasUpsert;
        std::string body;
    };
    std::mutex mutex;
    std::condition_variable held;
    bool holdUploads = false;
    int uploadsStarted = 0;
    std::vector<Upload> uploads;
    std::atomic<std::size_t> hugeSent{0};
    LoopbackServer server;
};

// --- Fetching ----------------------------------------------------------------------------------

TEST_F(LibraryTest, ACurrentLocalCopyIsUsedAtOnce) {
    struct Case {
        const char* name;
        std::optional<std::string> etag;
    };
    const Case cases[] = {{"same etag", "e1"}, {"no etag", std::nullopt}, {"empty etag", ""}};
    std::string path = synced("p1", "e1");
    for (const auto& c : cases) {
        std::optional<std::string> got;
        int calls = 0;
        app->library.store->ensureLocal("p1", (server.base() + "/paper.pdf"), c.etag, [&](Result<std::string> p) {
            got = PathOrError(std::move(p)).first;
            ++calls;
        });
        EXPECT_EQ(calls, 1) << c.name << ": answered before the call returns";
        EXPECT_EQ(got, path) << c.name;
    }
    EXPECT_EQ(readAll(path), kOldPdf);
}

TEST_F(LibraryTest, ADownloadReplacesTheOldVersionWhole) {
    std::string path = synced("ab/1", "e1");
    std::optional<std::string> got;
    app->library.store->ensureLocal("ab/1", (server.base() + "/paper.pdf"), "e2",
                                    [&](Result<std::string> p) { got = PathOrError(std::move(p)).first; });
    EXPECT_TRUE(logHas("pdfs: ab/1 is version e1, bucket has e2 — refreshing"));
    EXPECT_TRUE(logHas("pdfs: downloading ab/1"));
    EXPECT_TRUE(app->library.store->busy.count("ab/1"));
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return got.has_value(); }));
    EXPECT_EQ(*got, path);
    EXPECT_EQ(readAll(path), kPdf);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(*app->library.store->sidecarAt(path), (Json{{"id", "ab/1"}, {"etag", "e2"}}));
    EXPECT_NEAR(MTime(PdfStore::sidecarFor(path)), MTime(path), 1e-6);
    EXPECT_TRUE(logHas("pdfs: ab/1 saved (" + std::to_string(kPdf.size()) + " bytes)"));
    EXPECT_TRUE(leftovers().empty());

    desktop.mainQueue.advance(2.4);
    EXPECT_TRUE(app->library.store->busy.count("ab/1")) << "the watcher still ignores the new file";
    desktop.mainQueue.advance(0.2);
    EXPECT_FALSE(app->library.store->busy.count("ab/1"));
}

TEST_F(LibraryTest, AMissingSidecarCountsAsAnUnrecordedVersion) {
    std::string path = pathOf("p1");
    writeFile(path, kOldPdf);
    bool done = false;
    app->library.store->ensureLocal("p1", (server.base() + "/paper.pdf"), "e1",
                                    [&](Result<std::string>) { done = true; });
    EXPECT_TRUE(logHas("pdfs: p1 is version , bucket has e1 — refreshing"));
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return done; }));
    EXPECT_EQ(readAll(path), kPdf);
}

TEST_F(LibraryTest, LocalEditsAreKeptAndReported) {
    std::string path = synced("p1", "e1");
    writeFile(path, kOldPdf + "annotated\n%%EOF\n");
    app->library.store->markSynced(path, "p1", "e1", MTime(path) - 5);
    std::optional<std::string> got;
    app->library.store->ensureLocal("p1", (server.base() + "/paper.pdf"), "e2",
                                    [&](Result<std::string> p) { got = PathOrError(std::move(p)).first; });
    EXPECT_EQ(got, path);
    EXPECT_TRUE(logHas("pdfs: p1 has local edits, keeping them"));
    EXPECT_EQ(lib().eventTypes(), std::vector<std::string>{"pdfChanged"});
    EXPECT_EQ(readAll(path), kOldPdf + "annotated\n%%EOF\n");
    EXPECT_FALSE(logHas("pdfs: downloading p1"));
}

TEST_F(LibraryTest, RefusedFetchesAnswerAtOnce) {
    struct Case {
        const char* name;
        std::string id;
        std::optional<std::string> url;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"no address", "p1", std::nullopt, "No PDF to fetch"},
        {"empty address", "p1", "", "No PDF to fetch"},
        {"relative address", "p1", "paper.pdf", "The download address is not a valid http or https address"},
        {"file address", "p1", "file:///etc/passwd", "The download address is not a valid http or https address"},
        {"an id that is no file name", "..", (server.base() + "/paper.pdf"), kBadPaperId},
        {"an id with a NUL", std::string("a\0b", 3), (server.base() + "/paper.pdf"), kBadPaperId},
        {"a too long id", std::string(300, 'x'), (server.base() + "/paper.pdf"), kBadPaperId}};
    for (const auto& c : cases) {
        std::optional<std::string> error;
        int calls = 0;
        app->library.store->ensureLocal(c.id, c.url, "e1", [&](Result<std::string> p) {
            EXPECT_FALSE(p);
            error = PathOrError(std::move(p)).second;
            ++calls;
        });
        EXPECT_EQ(calls, 1) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    EXPECT_TRUE(app->library.store->busy.empty());
    EXPECT_TRUE(papers().empty());
}

TEST_F(LibraryTest, ASecondFetchWhileTheFirstRunsIsStillFetching) {
    int done = 0;
    std::vector<std::optional<std::string>> errors;
    auto fetch = [&](const std::string& url) {
        app->library.store->ensureLocal("p1", url, "e1", [&](Result<std::string> p) {
            errors.push_back(PathOrError(std::move(p)).second);
            ++done;
        });
    };
    fetch((server.base() + "/status/404"));
    fetch((server.base() + "/status/404"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Still fetching");
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return done == 2; }));
    EXPECT_EQ(errors[1], "HTTP 404");
    fetch((server.base() + "/paper.pdf"));  // within 2.5 s of the failure
    EXPECT_EQ(errors.back(), "Still fetching");
    desktop.mainQueue.advance(2.5);
    fetch((server.base() + "/paper.pdf"));
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return done == 4; }));
    EXPECT_EQ(errors.back(), std::nullopt);
}

TEST_F(LibraryTest, AFailedDownloadLeavesTheOldFileAndSidecar) {
    // A close that ends a body which declared no length; a body shorter than the length it declared.
    PacedServer cutShort("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nConnection: close\r\n\r\n" +
                         kPdf.substr(0, kPdf.size() / 2));
    PacedServer shorter("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPdf.size() + 100) +
                        "\r\nConnection: close\r\n\r\n" + kPdf);
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {{"304", server.base() + "/status/304", "HTTP 304"},
                                     {"201", server.base() + "/status/201", "HTTP 201"},
                                     {"206", server.base() + "/status/206", "HTTP 206"},
                                     {"404", server.base() + "/status/404", "HTTP 404"},
                                     {"dropped half way", server.base() + "/drops.pdf", std::nullopt},
                                     {"an error page served with 200", server.base() + "/error-page", kNotACompletePdf},
                                     {"cut short without a length", cutShort.url(), kNotACompletePdf},
                                     {"a whole PDF but shorter than declared", shorter.url(), std::nullopt}};
    for (const auto& c : cases) {
        std::string id = std::string("p-") + c.name;
        std::string path = synced(id, "e1");
        std::string sidecarBefore = readAll(PdfStore::sidecarFor(path));
        double sidecarTime = MTime(PdfStore::sidecarFor(path));
        std::optional<std::string> error;
        bool done = false;
        app->library.store->ensureLocal(id, c.url, "e2", [&](Result<std::string> p) {
            EXPECT_FALSE(p) << c.name;
            error = PathOrError(std::move(p)).second;
            done = true;
        });
        ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return done; })) << c.name;
        ASSERT_TRUE(error) << c.name;
        if (c.error) { EXPECT_EQ(*error, *c.error) << c.name; }
        EXPECT_TRUE(logHas("pdfs: download of " + id + " failed: " + *error)) << c.name;
        EXPECT_EQ(readAll(path), kOldPdf) << c.name;
        EXPECT_EQ(readAll(PdfStore::sidecarFor(path)), sidecarBefore) << c.name;
        EXPECT_EQ(MTime(PdfStore::sidecarFor(path)), sidecarTime) << c.name;
        EXPECT_TRUE(leftovers().empty()) << c.name;
    }
}

TEST_F(LibraryTest, ABrokenBodyIsAnErrorForThePage) {
    synced("p1", "e1");
    post({{"action", "preparePdf"}, {"id", "p1"}, {"url", server.base() + "/error-page"}, {"etag", "e2"}});
    ASSERT_TRUE(waitForEvent("error"));
    EXPECT_EQ(lastEvent(), (Json{{"type", "error"}, {"id", "p1"}, {"message", kNotACompletePdf}}));
    EXPECT_EQ(readAll(pathOf("p1")), kOldPdf);
}

TEST_F(LibraryTest, AFailedRenameKeepsTheOldEtagSoTheNextOpenDownloadsAgain) {
    // Something a rename cannot replace stands at the paper's path: a folder with a file in it.
    std::string path = pathOf("p1");
    writeFile(path + "/inside", "x");
    app->library.store->markSynced(path, "p1", "e1", MTime(path) + 1);
    std::string sidecar = readAll(PdfStore::sidecarFor(path));
    auto fetch = [&] {
        std::optional<std::string> error;
        bool done = false;
        app->library.store->ensureLocal("p1", server.base() + "/paper.pdf", "e2", [&](Result<std::string> p) {
            EXPECT_FALSE(p);
            error = PathOrError(std::move(p)).second;
            done = true;
        });
        EXPECT_TRUE(desktop.mainQueue.waitFor([&] { return done; }));
        return error;
    };
    auto error = fetch();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->rfind("The PDF could not be put in place: ", 0), 0u) << *error;
    EXPECT_EQ(readAll(PdfStore::sidecarFor(path)), sidecar) << "the sidecar still names the old version";
    EXPECT_TRUE(leftovers().empty());

    desktop.mainQueue.advance(2.5);
    fetch();
    EXPECT_EQ(logCount("pdfs: downloading p1"), 2u) << "the next open tries the download again";
}

TEST_F(LibraryTest, APaperNeverDownloadedStaysAbsentAfterAFailure) {
    bool done = false;
    app->library.store->ensureLocal("new", (server.base() + "/drops.pdf"), "e1",
                                    [&](Result<std::string>) { done = true; });
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return done; }));
    EXPECT_TRUE(papers().empty());
}

TEST(MovingIntoPlace, TakesTheQuarantineMarkOff) {
    sim::SimDesktop desktop;
    std::string temp = desktop.home() + "/.download-test";
    std::ofstream(temp) << kPdf;
    if (::setxattr(temp.c_str(), "user.com.apple.quarantine", "0081;x", 6, 0) != 0)
        GTEST_SKIP() << "this file system keeps no user attributes";
    std::string path = desktop.home() + "/p.pdf";
    std::ofstream(path) << kOldPdf;
    EXPECT_TRUE(MoveDownloadIntoPlace(temp, path, "p", "e1"));
    EXPECT_EQ(::getxattr(path.c_str(), "user.com.apple.quarantine", nullptr, 0), -1);
    EXPECT_EQ(readAll(path), kPdf);
    EXPECT_FALSE(fs::exists(temp));
}

// Runs the work in a child process that this one traces, and kills it (SIGKILL) as it enters its
// system call number `at` (from 1), before that call does anything. Answers whether the child
// made fewer calls and ended on its own; nullopt when this system refuses the tracing.
std::optional<bool> RunKilledAtCall(int at, const std::function<void()>& work) {
    pid_t child = ::fork();
    if (child == 0) {
        if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(3);
        ::raise(SIGSTOP);
        work();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFSTOPPED(status)) return std::nullopt;
    ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
    int calls = 0, signal = 0;
    for (;;) {
        ::ptrace(PTRACE_SYSCALL, child, nullptr, signal);
        ::waitpid(child, &status, 0);
        if (WIFEXITED(status)) return WEXITSTATUS(status) == 0;
        if (WIFSIGNALED(status)) return false;
        signal = 0;
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            signal = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        ::ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info);
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY && ++calls == at) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return false;
        }
    }
}

TEST_F(LibraryTest, AKillAtAnyStepOfAReplacingDownloadLeavesAPaperWithItsOwnSidecar) {
    std::string path = pathOf("p1");
    int oldPairs = 0, newPairs = 0, at = 1;
    for (;; ++at) {
        SCOPED_TRACE("killed at system call " + std::to_string(at));
        synced("p1", "e1");
        // The body as the transfer leaves it: a whole PDF in a temporary file beside the paper.
        std::string temp = folder() + "/.download-XXXXXX";
        int fd = ::mkstemp(temp.data());
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, kPdf.data(), kPdf.size()), ssize_t(kPdf.size()));
        ::close(fd);
        auto ended = RunKilledAtCall(at, [&] { (void)MoveDownloadIntoPlace(temp, path, "p1", "e2"); });
        if (!ended) GTEST_SKIP() << "this system does not let a test trace its child processes";

        // The next start.
        PdfStore next(desktop.platform());
        next.setAccount("demo");
        auto sidecar = next.sidecarAt(path);
        ASSERT_TRUE(sidecar);
        if (readAll(path) == kPdf) {
            ++newPairs;
            EXPECT_EQ(*sidecar, (Json{{"id", "p1"}, {"etag", "e2"}}));
            EXPECT_NEAR(MTime(PdfStore::sidecarFor(path)), MTime(path), 1e-6);
        } else {
            ++oldPairs;
            EXPECT_EQ(readAll(path), kOldPdf);
            EXPECT_EQ(*sidecar, (Json{{"id", "p1"}, {"etag", "e1"}}));
        }
        EXPECT_FALSE(next.hasUnsyncedEdits(path));
        for (const auto& e : fs::directory_iterator(folder()))
            EXPECT_TRUE(e.path().filename() == ".spar" || e.path().filename() == "p1.pdf" ||
                        e.path().filename() == ".p1.pdf.synced")
                << e.path().filename() << " was left";
        if (HasFailure() || *ended) break;
    }
    RecordProperty("killPoints", at - 1);
    std::printf("kill points: %d (old pair after %d, new pair after %d)\n", at - 1, oldPairs, newPairs - 1);
    EXPECT_GT(oldPairs, 0);
    EXPECT_GT(newPairs, 1) << "kills after the rename, and the run that ended on its own";
}

// A watchdog window of one second, so that the tests see a stall soon.
constexpr StallWatch kShortWatch{1024, 1};

// Headers, then one byte of the body every 0.3 s.
PacedServer Trickle() {
    return PacedServer("HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\nContent-Length: 1000000\r\n\r\n",
                       std::string(1000000, 'x'), 1, std::chrono::milliseconds(300));
}

TEST_F(LibraryTest, TransfersThatStopMovingFailAndSlowOnesThatKeepMovingFinish) {
    desktop.http.stallWatch = kShortWatch;
    PacedServer trickle = Trickle();
    // Over two seconds in all, more than the watchdog's window, at 16 KiB/s.
    const std::string slowPdf = "%PDF-1.4\n" + std::string(40000, 's') + "\n%%EOF\n";
    PacedServer slow("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(slowPdf.size()) + "\r\n\r\n", slowPdf, 4096,
                     std::chrono::milliseconds(250));
    const std::string stalled = StalledText(kShortWatch);

    std::string old = synced("p1", "e1");
    EXPECT_EQ(fetch("p1", trickle.url(), "e2"), std::make_pair(std::optional<std::string>(), std::optional(stalled)));
    EXPECT_TRUE(logHas("pdfs: download of p1 failed: " + stalled));
    EXPECT_EQ(readAll(old), kOldPdf);
    EXPECT_EQ(*app->library.store->sidecarAt(old), (Json{{"id", "p1"}, {"etag", "e1"}}));

    synced("p2", "e1", kPdf);
    std::optional<std::string> error;
    bool done = false;
    app->library.store->upload("p2", trickle.url("/up"), [&](bool ok, double, std::optional<std::string> e) {
        EXPECT_FALSE(ok);
        error = e;
        done = true;
    });
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return done; }, 30));
    EXPECT_EQ(error, stalled);
    EXPECT_TRUE(logHas("pdfs: upload of p2 " + stalled));

    EXPECT_EQ(fetch("p3", slow.url(), "e1"), std::make_pair(std::optional(pathOf("p3")), std::optional<std::string>()));
    EXPECT_EQ(readAll(pathOf("p3")), slowPdf);
    EXPECT_EQ(slow.sent(), slowPdf.size());
}

// --- Uploading ---------------------------------------------------------------------------------

TEST_F(LibraryTest, AnUploadStreamsTheFileWithItsHeaders) {
    std::string path = synced("p1", "e1", kPdf);
    double m = MTime(path);
    std::optional<bool> ok;
    double mtime = -1;
    app->library.store->upload("p1", (server.base() + "/up/204"), [&](bool o, double t, std::optional<std::string> e) {
        ok = o;
        mtime = t;
        EXPECT_FALSE(e);
    });
    EXPECT_TRUE(app->library.store->busy.count("p1"));
    EXPECT_TRUE(logHas("pdfs: uploading p1 (" + std::to_string(kPdf.size()) + " bytes)"));
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return ok.has_value(); }));
    EXPECT_TRUE(*ok);
    EXPECT_EQ(mtime, m);
    EXPECT_FALSE(app->library.store->busy.count("p1")) << "an upload leaves busy at once";
    EXPECT_TRUE(logHas("pdfs: upload of p1 done"));
    std::lock_guard lock(mutex);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].method, "PUT");
    EXPECT_EQ(uploads[0].contentType, "application/pdf");
    EXPECT_EQ(uploads[0].upsert, "true");
    EXPECT_EQ(uploads[0].body, kPdf);
}

TEST_F(LibraryTest, FailedUploadsSayWhy) {
    std::string path = synced("p1", "e1", kPdf);
    struct Case {
        const char* name;
        std::string url;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"413 with a body", (server.base() + "/up/413"), "HTTP 413: too big"},
        {"500 without one", (server.base() + "/up/500"), "HTTP 500: "},
        {"not an address", "bucket/p1", "The upload address is not a valid http or https address"},
        {"a long body, cut", (server.base() + "/up/507"), "HTTP 507: " + std::string(300, 'b') + "…"}};
    for (const auto& c : cases) {
        std::optional<std::string> error;
        bool done = false;
        app->library.store->upload("p1", c.url, [&](bool ok, double t, std::optional<std::string> e) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(t, MTime(path));
            error = e;
            done = true;
        });
        ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return done; })) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
        // The log cuts what the server said once more, to its own length.
        std::string logged = c.error.size() < 300 ? c.error : "HTTP 507: " + std::string(290, 'b') + "…";
        EXPECT_TRUE(logHas("pdfs: upload of p1 " + logged)) << c.name;
    }
    EXPECT_EQ(*app->library.store->sidecarAt(path), (Json{{"id", "p1"}, {"etag", "e1"}}));

    bool done = false;
    app->library.store->upload("absent", (server.base() + "/up/200"),
                               [&](bool ok, double t, std::optional<std::string> e) {
                                   EXPECT_FALSE(ok);
                                   EXPECT_EQ(t, 0);
                                   EXPECT_EQ(e, "No local file");
                                   done = true;
                               });
    EXPECT_TRUE(done);
}

TEST_F(LibraryTest, AHugeErrorAnswerToAnUploadIsReadOnlyToItsBound) {
    std::string path = synced("p1", "e1", kPdf);
    std::optional<std::string> error;
    bool done = false;
    app->library.store->upload("p1", server.base() + "/huge-error", [&](bool ok, double, std::optional<std::string> e) {
        EXPECT_FALSE(ok);
        error = e;
        done = true;
    });
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return done; }, 60));
    std::string shown;
    for (int i = 0; i < 300; ++i) shown += "€";
    EXPECT_EQ(error, "HTTP 500: " + shown + "…") << "a character cut at the bound does not spoil the rest";

    // What the HTTP layer keeps of such an answer, and how much of it the server got to send.
    HttpRequest request;
    request.url = server.base() + "/huge-error";
    request.method = "PUT";
    request.bodyFile = path;
    HttpResponse response = CurlHttp::perform(request);
    EXPECT_EQ(response.status, 500);
    EXPECT_FALSE(response.error);
    EXPECT_TRUE(response.bodyCut);
    EXPECT_EQ(response.body.size(), kHttpBodyLimit);
    EXPECT_LT(hugeSent.load(), std::size_t(64) << 20) << "the rest of the answer was not read";
}

TEST_F(LibraryTest, APaperWhoseFileIsALinkIsNotUploaded) {
    const std::vector<std::string> targets = {desktop.home() + "/secret.pdf", desktop.home() + "/missing.pdf"};
    writeFile(targets[0], kPdf);
    for (const auto& target : targets) {
        std::string path = synced("p1", "e1", kPdf);
        fs::remove(path);
        fs::create_symlink(target, path);
        lib().clearRecords();
        post({{"action", "uploadFile"}, {"id", "p1"}, {"upload_url", server.base() + "/up/200"}, {"token", "t"}});
        ASSERT_TRUE(waitForEvent("uploaded")) << target;
        Json event = lastEvent();
        EXPECT_EQ(event["ok"], false) << target;
        EXPECT_EQ(event["error"], "The paper's file is a link; nothing was sent") << target;
        EXPECT_EQ(event["mtime"], 0) << target;
        fs::remove(path);
    }
    EXPECT_FALSE(app->library.store->busy.count("p1"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(uploadsStarted, 0);
}

TEST_F(LibraryTest, AFileSavedDuringItsUploadKeepsTheEarlierTime) {
    std::string path = synced("p1", "e1", kPdf);
    double before = MTime(path);
    {
        std::lock_guard lock(mutex);
        holdUploads = true;
    }
    std::optional<double> mtime;
    app->library.store->upload("p1", (server.base() + "/up/200"), [&](bool ok, double t, std::optional<std::string>) {
        EXPECT_TRUE(ok);
        mtime = t;
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(held.wait_for(lock, std::chrono::seconds(30), [this] { return uploadsStarted > 0; }));
    }
    // The viewer saves as viewers do: a new file renamed over the old one.
    std::string saved = kPdf + "% annotation\n%%EOF\n";
    writeFile(folder() + "/.p1.pdf.tmp", saved);
    fs::rename(folder() + "/.p1.pdf.tmp", path);
    struct timespec later[2] = {{time_t(before) + 30, 0}, {time_t(before) + 30, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), later, 0);
    release();
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return mtime.has_value(); }));
    EXPECT_EQ(*mtime, before);
    EXPECT_EQ(readAll(path), saved);
    std::lock_guard lock(mutex);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].body, kPdf) << "the version sent is the one whose time was reported";
}

// --- The page's actions ------------------------------------------------------------------------

TEST_F(LibraryTest, OpenPdfDownloadsOpensAndTellsThePage) {
    post({{"action", "openPdf"}, {"id", "ab/1"}, {"url", (server.base() + "/paper.pdf")}, {"etag", "e1"}});
    ASSERT_TRUE(waitForEvent("pdfOpened"));
    EXPECT_EQ(lastEvent(), (Json{{"type", "pdfOpened"}, {"id", "ab/1"}}));
    ASSERT_EQ(desktop.workspace.openedWith.size(), 1u);
    EXPECT_EQ(desktop.workspace.openedWith[0].paths, std::vector<std::string>{pathOf("ab/1")});
    EXPECT_EQ(desktop.workspace.openedWith[0].application, "com.apple.Preview");
    // The download's own file event arrives while the paper is busy: no report.
    desktop.fileWatcher.emit({FileEvent{pathOf("ab/1"), false}});
    desktop.mainQueue.advance(3);
    EXPECT_EQ(lib().eventTypes(), std::vector<std::string>{"pdfOpened"});
}

// The default application of a PDF may be this program itself: the paper would come back as a
// file opened with it. Without a PDF application of its own the page is told so.
TEST_F(LibraryTest, WithoutAPdfApplicationThePageGetsAnError) {
    synced("p1", "e1");
    desktop.workspace.applications.erase("com.apple.Preview");
    post({{"action", "openPdf"}, {"id", "p1"}});
    EXPECT_TRUE(desktop.workspace.openedURLs.empty());
    EXPECT_TRUE(desktop.workspace.openedWith.empty());
    EXPECT_EQ(
        lib().events(),
        (std::vector<Json>{
            {{"type", "error"}, {"id", "p1"}, {"message", "No PDF viewer other than Folvane Library is installed"}}}));
    EXPECT_TRUE(logHas("open: no PDF application for p1.pdf"));
}

TEST_F(LibraryTest, PreviewRefusingIsLogged) {
    synced("p1", "e1");
    desktop.workspace.openError = "no viewer";
    post({{"action", "openPdf"}, {"id", "p1"}});
    desktop.mainQueue.runUntilIdle();
    EXPECT_TRUE(logHas("open: Preview refused p1.pdf: no viewer"));
    EXPECT_EQ(lib().eventTypes(), std::vector<std::string>{"pdfOpened"});
}

TEST_F(LibraryTest, FetchActionsAnswerWithTheirEvents) {
    synced("here", "e1");
    post({{"action", "preparePdf"}, {"id", "here"}});
    post({{"action", "revealPdf"}, {"id", "here"}});
    post({{"action", "revealPdf"}, {"id", "gone"}, {"url", (server.base() + "/status/404")}});
    ASSERT_TRUE(waitForEvent("error"));
    EXPECT_EQ(lib().events(), (std::vector<Json>{{{"type", "pdfReady"}, {"id", "here"}},
                                                 {{"type", "error"}, {"id", "gone"}, {"message", "HTTP 404"}}}));
    EXPECT_EQ(desktop.workspace.revealed, std::vector<std::vector<std::string>>{{pathOf("here")}});
}

TEST_F(LibraryTest, MissingOrWrongTypedFieldsDoNothing) {
    synced("p1", "e1");
    const std::vector<Json> bodies = {
        {{"action", "openPdf"}, {"id", 12}},
        {{"action", "openPdf"}},
        {{"action", "dragPdf"}, {"id", true}},
        {{"action", "uploadFile"}, {"id", "p1"}},
        {{"action", "uploadFile"}, {"id", "p1"}, {"upload_url", 5}},
        {{"action", "markSynced"}, {"etag", "e"}},
        {{"action", "inboxUpload"}, {"token", "T"}, {"upload_url", (server.base() + "/up/200")}},
        {{"action", "dragFile"}, {"path", ""}}};
    for (const auto& body : bodies) post(body);
    desktop.mainQueue.runUntilIdle();
    EXPECT_TRUE(lib().events().empty());
    EXPECT_TRUE(desktop.workspace.openedWith.empty());
    EXPECT_TRUE(desktop.drags.empty());
    std::lock_guard lock(mutex);
    EXPECT_TRUE(uploads.empty());
}

TEST_F(LibraryTest, BadPaperIdsNeverTouchAFileOutsideTheAccountFolder) {
    std::string library = fs::path(folder()).parent_path().string();
    writeFile(library + "/keep.pdf", kOldPdf);
    writeFile(desktop.home() + "/Documents/keep.pdf", kOldPdf);
    auto snapshot = [&] {
        std::vector<std::string> all;
        for (const auto& e : fs::recursive_directory_iterator(desktop.home() + "/Documents"))
            all.push_back(e.path().string());
        std::sort(all.begin(), all.end());
        return all;
    };
    auto before = snapshot();
    const std::vector<std::string> ids = {"..", ".", "", std::string("a\0b", 3), std::string(400, 'z')};
    for (const auto& id : ids) {
        post({{"action", "openPdf"}, {"id", id}, {"url", (server.base() + "/paper.pdf")}});
        post({{"action", "dragPdf"}, {"id", id}});
        post({{"action", "markSynced"}, {"id", id}, {"mtime", 5}});
        post({{"action", "uploadFile"}, {"id", id}, {"upload_url", (server.base() + "/up/200")}});
    }
    desktop.mainQueue.runUntilIdle();
    EXPECT_EQ(snapshot(), before);
    std::size_t errors = 0, notReady = 0, failedUploads = 0;
    for (const auto& e : lib().events()) {
        if (e["type"] == "error") ++errors;
        if (e["type"] == "pdfNotReady") ++notReady;
        if (e["type"] == "uploaded" && e["ok"] == false && e["error"] == kBadPaperId) ++failedUploads;
    }
    EXPECT_EQ(errors, 2 * ids.size());  // openPdf and markSynced
    EXPECT_EQ(notReady, ids.size());
    EXPECT_EQ(failedUploads, ids.size());
}

TEST_F(LibraryTest, PageStringsStayOnTheirLogLine) {
    auto size = [] { return fs::file_size(LogPath()); };
    auto before = size();
    post({{"action", "nothing\n09:00:00  pdfs: forged " + std::string(1 << 20, 'x')}});
    post({{"action", "openPdf"}, {"id", "a\nb\x1b[2J"}, {"url", server.base() + "/status/404"}});
    ASSERT_TRUE(waitForEvent("error"));
    EXPECT_LT(size() - before, 2000u) << "a megabyte from the page is not a megabyte of log";
    // 300 characters of the page's: the forged line's 31, then the x's.
    EXPECT_TRUE(logHas("message: nothing\\n09:00:00  pdfs: forged " + std::string(300 - 31, 'x') + "…"));
    EXPECT_TRUE(logHas("pdfs: download of a\\nb\\u001b[2J failed: HTTP 404"));
    for (const auto& line : log()) EXPECT_NE(line.rfind("pdfs: forged", 0), 0u) << line;
}

TEST_F(LibraryTest, UploadFileHandsBackTheToken) {
    synced("p1", "e1", kPdf);
    post({{"action", "uploadFile"},
          {"id", "p1"},
          {"upload_url", (server.base() + "/up/200?sig=SECRET")},
          {"token", {{"n", 1}}}});
    post({{"action", "uploadFile"}, {"id", "absent"}, {"upload_url", (server.base() + "/up/200")}});
    ASSERT_TRUE(desktop.mainQueue.waitFor([&] { return lib().events().size() == 2; }));
    auto events = lib().events();
    EXPECT_EQ(events[0], (Json{{"type", "uploaded"},
                               {"id", "absent"},
                               {"token", ""},
                               {"ok", false},
                               {"mtime", 0.0},
                               {"error", "No local file"}}));
    EXPECT_EQ(events[1]["token"], (Json{{"n", 1}}));
    EXPECT_EQ(events[1]["ok"], true);
    EXPECT_EQ(events[1]["error"], "");
    for (const auto& line : log()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

TEST_F(LibraryTest, MarkSyncedRecordsTheVersionAndNoticesALaterSave) {
    std::string path = synced("p1", "e1", kPdf);
    double now = MTime(path);
    post({{"action", "markSynced"}, {"id", "p1"}, {"etag", "e2"}, {"mtime", now}});
    EXPECT_EQ(*app->library.store->sidecarAt(path), (Json{{"id", "p1"}, {"etag", "e2"}}));
    EXPECT_TRUE(lib().events().empty());
    // The upload carried an earlier time: the file was saved again meanwhile.
    post({{"action", "markSynced"}, {"id", "p1"}, {"etag", "e3"}, {"mtime", now - 10}});
    ASSERT_EQ(lib().events().size(), 1u);
    EXPECT_EQ(lastEvent(), (Json{{"type", "pdfChanged"}, {"id", "p1"}, {"mtime", MTime(path)}, {"size", kPdf.size()}}));
    // Without "mtime" the sidecar's time is 0: never reported as edited.
    post({{"action", "markSynced"}, {"id", "p1"}});
    EXPECT_EQ(MTime(PdfStore::sidecarFor(path)), 0);
    EXPECT_FALSE(app->library.store->hasUnsyncedEdits(path));
    EXPECT_EQ(*app->library.store->sidecarAt(path), (Json{{"id", "p1"}, {"etag", ""}}));
}

TEST_F(LibraryTest, DragsStartOnlyForFilesThatExist) {
    synced("p1", "e1");
    post({{"action", "dragPdf"}, {"id", "p1"}});
    post({{"action", "dragPdf"}, {"id", "never"}});
    post({{"action", "dragFile"}, {"path", "/no/such/file.pdf"}});
    post({{"action", "dragFile"}, {"path", "p1.pdf"}});
    ASSERT_EQ(desktop.drags.size(), 1u);
    EXPECT_EQ(desktop.drags[0].path, pathOf("p1"));
    EXPECT_EQ(desktop.drags[0].webView, app->library.libWeb.get());
    EXPECT_TRUE(logHas("dragFile: p1.pdf"));
    EXPECT_TRUE(logHas("dragFile: no file at /no/such/file.pdf"));
    EXPECT_TRUE(logHas("dragFile: no file at p1.pdf"));
    EXPECT_EQ(lib().events(), std::vector<Json>{(Json{{"type", "pdfNotReady"}, {"id", "never"}})});
    EXPECT_FALSE(logHas("pdfs: downloading never"));

    app->beginFileDrag(pathOf("p1"), nullptr);
    EXPECT_EQ(logCount("dragFile: p1.pdf"), 2u);
    EXPECT_EQ(desktop.drags.size(), 1u);
}

// --- Files opened with the application ---------------------------------------------------------

TEST_F(LibraryTest, DockDropsAreAnnouncedAndUploadedOnce) {
    std::string dropped = desktop.home() + "/Downloads/Some Paper.PDF";
    writeFile(dropped, kPdf);
    writeFile(desktop.home() + "/Downloads/notes.txt", "x");
    app->library.libWindow->orderOut();
    app->openURLs({dropped, desktop.home() + "/Downloads/notes.txt"});
    EXPECT_TRUE(app->library.libWindow->isVisible());
    ASSERT_EQ(lib().events().size(), 1u);
    Json drop = lastEvent();
    EXPECT_EQ(drop["type"], "dockDrop");
    EXPECT_EQ(drop["name"], "Some Paper.PDF");
    EXPECT_EQ(drop["size"], kPdf.size());
    std::string token = drop["token"];
    ASSERT_EQ(token.size(), 36u);
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) EXPECT_EQ(token[i], '-');
        else
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(token[i])) || (token[i] >= 'A' && token[i] <= 'F'))
                << token;
    }
    EXPECT_EQ(token[14], '4');
    EXPECT_NE(std::string("89AB").find(token[19]), std::string::npos);
    EXPECT_TRUE(logHas("dock drop: Some Paper.PDF"));

    post({{"action", "inboxUpload"}, {"token", token}});  // no address yet: the token stays
    post({{"action", "inboxUpload"}, {"token", token}, {"upload_url", (server.base() + "/up/201")}});
    post({{"action", "inboxUpload"}, {"token", token}, {"upload_url", (server.base() + "/up/201")}});
    ASSERT_TRUE(waitForEvent("inboxUploaded"));
    EXPECT_EQ(
        lastEvent(),
        (Json{{"type", "inboxUploaded"}, {"token", token}, {"ok", true}, {"name", "Some Paper.PDF"}, {"error", ""}}));
    EXPECT_TRUE(logHas("dock drop: uploading Some Paper.PDF"));
    EXPECT_TRUE(logHas("dock drop: upload done"));
    std::lock_guard lock(mutex);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].contentType, "application/pdf");
    EXPECT_FALSE(uploads[0].hasUpsert);
    EXPECT_EQ(uploads[0].body, kPdf);
}

TEST_F(LibraryTest, AFailedDockDropUploadSaysWhy) {
    std::string dropped = desktop.home() + "/a.pdf";
    writeFile(dropped, kPdf);
    app->openURLs({dropped, desktop.home() + "/missing.pdf"});
    ASSERT_EQ(lib().events().size(), 2u);
    EXPECT_EQ(lib().events()[1]["size"], 0);
    post({{"action", "inboxUpload"},
          {"token", lib().events()[0]["token"]},
          {"upload_url", (server.base() + "/up/413")}});
    ASSERT_TRUE(waitForEvent("inboxUploaded"));
    EXPECT_EQ(lastEvent()["ok"], false);
    EXPECT_EQ(lastEvent()["error"], "HTTP 413");
    EXPECT_TRUE(logHas("dock drop: upload failed (413)"));
}

// --- The "File" menu ---------------------------------------------------------------------------

TEST_F(LibraryTest, TheFileMenuShowsAndChoosesTheLibraryFolder) {
    std::string library = desktop.home() + "/Documents/Folvane Library";
    app->performMenuAction("showLibraryFolder:");
    EXPECT_EQ(desktop.workspace.revealed, std::vector<std::vector<std::string>>{{library}});

    app->performMenuAction("chooseLibraryFolder:");  // cancelled
    ASSERT_EQ(desktop.app.folderChoices.size(), 1u);
    EXPECT_EQ(desktop.app.folderChoices[0].message,
              "Choose the folder your library's PDFs live in. To move an existing folder, move it in Finder, the "
              "app follows it.");
    EXPECT_EQ(desktop.app.folderChoices[0].buttonTitle, "Use This Folder");
    EXPECT_EQ(desktop.app.folderChoices[0].startFolder, library);
    EXPECT_EQ(desktop.fileWatcher.watchesMade, 1);

    std::string chosen = desktop.home() + "/Elsewhere";
    fs::create_directories(chosen);
    desktop.app.folderAnswer = chosen;
    app->performMenuAction("chooseLibraryFolder:");
    EXPECT_TRUE(logHas("folder: now " + chosen));
    EXPECT_EQ(app->library.store->folder(), chosen + "/demo");
    EXPECT_EQ(desktop.fileWatcher.liveFolders(), std::vector<std::string>{chosen + "/demo"});
    EXPECT_TRUE(lib().events().empty());
}

}  // namespace
}  // namespace folvane::testing
