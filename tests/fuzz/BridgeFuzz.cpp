// The fuzz harness of the page bridge: each input is decoded into a run of page messages (every
// action of the catalogue, every field name with values of every type, nesting, huge strings,
// bytes that are not UTF-8, raw JSON text), posted from the three pages of a freshly launched
// application in the simulated desktop, with the HTTP answers, the folder's events and the
// passing of time decided by the input too. After each input the harness checks that
//   - every event delivered to a page is one the catalogue lists, with exactly its fields and
//     their types;
//   - nothing was written outside the account folders (the log and the temporary folder, where
//     the self-update works, aside), and no file that a link in the account folder points at
//     was changed;
//   - every log line is one line with its time stamp;
//   - nothing was left waiting (the run ends by itself).
// A failed check aborts with a message; crashes and sanitizer reports abort by themselves.
#include "tests/fuzz/BridgeFuzz.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "bridge/Catalogue.h"
#include "platform/sim/SimDesktop.h"

namespace folvane::fuzz {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void finding(const std::string& what) {
    std::fprintf(stderr, "bridge fuzz finding: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Reads the input as a stream of choices; past its end every choice is 0.
class Choices {
public:
    Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    // A number in [0, n).
    std::size_t below(std::size_t n) {
        if (n <= 1) return 0;
        std::size_t v = byte();
        if (n > 256) v = v << 8 | byte();
        if (n > 65536) v = v << 8 | byte();
        return v % n;
    }
    bool oneIn(std::size_t n) { return below(n) == 0; }
    std::string raw(std::size_t max) {
        // The length is read first: the bytes left are counted after it.
        const std::size_t wanted = below(max + 1);
        std::size_t n = std::min(wanted, size_ - std::min(at_, size_));
        std::string out(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_, at_ = 0;
};

const char* const kSite = "https://papers.example.org";

const std::vector<std::string> kActions = {
    action::Hello,     action::OpenPdf,    action::PreparePdf, action::RevealPdf,
    action::DragPdf,   action::UploadFile, action::MarkSynced, action::InboxUpload,
    action::RunClaude, action::StopClaude, action::UpdateApp,  action::Spar,
    action::CloseSpar, action::Close,      action::DragFile,   action::PreviewSplit};

const std::vector<std::string> kFields = {
    field::Action,    field::Type,       field::Account, field::Id,    field::Url,     field::Etag,
    field::UploadUrl, field::Token,      field::Mtime,   field::Size,  field::Path,    field::SparRoot,
    field::Message,   field::Ok,         field::Error,   field::Name,  field::Turn,    field::Line,
    field::Code,      field::Stderr,     field::Args,    field::Files, field::Content, field::PromptHead,
    field::TextFile,  field::PromptTail, field::Text,    field::Page,  field::Stage};

// The events of the catalogue: each field and the JSON type it must have.
enum class Kind { String, Number, Integer, Boolean, Any };
const std::map<std::string, std::map<std::string, Kind>>& Catalogue() {
    static const std::map<std::string, std::map<std::string, Kind>> events = {
        {event::ClaudeStatus, {{field::Path, Kind::String}, {field::SparRoot, Kind::String}}},
        {event::PdfChanged, {{field::Id, Kind::String}, {field::Mtime, Kind::Number}, {field::Size, Kind::Integer}}},
        {event::PdfOpened, {{field::Id, Kind::String}}},
        {event::PdfReady, {{field::Id, Kind::String}}},
        {event::PdfNotReady, {{field::Id, Kind::String}}},
        {event::Error, {{field::Id, Kind::String}, {field::Message, Kind::String}}},
        {event::Uploaded,
         {{field::Id, Kind::String},
          {field::Token, Kind::Any},
          {field::Ok, Kind::Boolean},
          {field::Mtime, Kind::Number},
          {field::Error, Kind::String}}},
        {event::DockDrop, {{field::Token, Kind::String}, {field::Name, Kind::String}, {field::Size, Kind::Integer}}},
        {event::InboxUploaded,
         {{field::Token, Kind::String},
          {field::Ok, Kind::Boolean},
          {field::Name, Kind::String},
          {field::Error, Kind::String}}},
        {event::ClaudeLine, {{field::Turn, Kind::String}, {field::Line, Kind::String}}},
        {event::ClaudeDone, {{field::Turn, Kind::String}, {field::Code, Kind::Integer}, {field::Stderr, Kind::String}}},
        {event::FriendQuote, {{field::Id, Kind::String}, {field::Text, Kind::String}, {field::Page, Kind::Integer}}},
        {event::UpdateProgress, {{field::Stage, Kind::String}}},
        {event::UpdateDone, {{field::Ok, Kind::Boolean}, {field::Error, Kind::String}}},
    };
    return events;
}

bool hasKind(const Json& value, Kind kind) {
    switch (kind) {
        case Kind::String: return value.is_string();
        case Kind::Number: return value.is_number();
        case Kind::Integer: return value.is_number_integer();
        case Kind::Boolean: return value.is_boolean();
        case Kind::Any: return true;
    }
    return false;
}

void checkEvent(const Json& event) {
    if (!event.is_object() || !event.contains(field::Type) || !event[field::Type].is_string())
        finding("an event without a type: " + event.dump(-1, ' ', true, Json::error_handler_t::replace));
    std::string type = event[field::Type];
    auto found = Catalogue().find(type);
    if (found == Catalogue().end()) finding("an event the catalogue does not list: " + type);
    auto fields = found->second;
    // "updateDone" carries its error only when it failed.
    if (type == event::UpdateDone && event.value(field::Ok, false)) fields.erase(field::Error);
    if (event.size() != fields.size() + 1)
        finding("event " + type + " with other fields than the catalogue's: " +
                event.dump(-1, ' ', true, Json::error_handler_t::replace));
    for (const auto& [name, kind] : fields)
        if (!event.contains(name) || !hasKind(event[name], kind))
            finding("event " + type + " without its field " + name +
                    " of the right type: " + event.dump(-1, ' ', true, Json::error_handler_t::replace));
    if (type == event::UpdateProgress) {
        static const std::set<std::string> stages = {"downloading", "unpacking", "checking signature", "installing"};
        if (!stages.count(event[field::Stage].get<std::string>()))
            finding("an update stage the catalogue does not list");
    }
}

// HTTP as the input decides: every request waits until the harness answers it.
class FuzzHttp final : public Http {
public:
    struct Pending {
        HttpRequest request;
        std::function<void(HttpResponse)> completion;
    };
    void start(const HttpRequest& request, std::function<void(HttpResponse)> completion) override {
        std::lock_guard lock(mutex_);
        pending_.push_back({request, std::move(completion)});
    }
    std::vector<Pending> take(std::size_t atMost) {
        std::lock_guard lock(mutex_);
        std::size_t n = std::min(atMost, pending_.size());
        std::vector<Pending> out(std::make_move_iterator(pending_.begin()),
                                 std::make_move_iterator(pending_.begin() + long(n)));
        pending_.erase(pending_.begin(), pending_.begin() + long(n));
        return out;
    }
    std::size_t waiting() {
        std::lock_guard lock(mutex_);
        return pending_.size();
    }

private:
    std::mutex mutex_;
    std::vector<Pending> pending_;
};

const std::string kPdf = "%PDF-1.7\n" + std::string(200, 'p') + "\n%%EOF\n";
const std::string kSecret = "the user's own secret";

class World {
public:
    explicit World(Choices& in) : in_(in) {
        RegisterDefaults(desktop_.settings);
        desktop_.settings.setString(settings::AppURL, kSite);
        library_ = desktop_.home() + "/Documents/Folvane Library";
        logPath_ = desktop_.home() + "/.local/state/Folvane Library.log";
        tempFolder_ = desktop_.platform().folders.temp;
        plant();
        app_ = std::make_unique<AppDelegate>(desktop_.platform());
        app_->agent.claudeShell = "/nonexistent/shell";  // no login shell is asked for claude
        desktop_.app.run(*app_);
        // Turns get as far as starting the process, which does not exist.
        app_->agent.claudePath = desktop_.home() + "/no-claude/claude";
        before_ = snapshot();
    }

    // The input's background work (the login-shell lookup for claude) ends with it: none of it
    // runs into the next input, or is cut off mid-call when the process ends.
    ~World() {
        app_.reset();
        desktop_.background.waitUntilIdle();
        desktop_.mainQueue.runUntilIdle();
    }

    void run() {
        for (std::size_t step = 0; step < 1024 && !in_.done(); ++step) {
            switch (in_.below(16)) {
                case 0: answerHttp(); break;
                case 1: desktop_.mainQueue.advance(double(in_.below(40)) / 8); break;
                case 2: folderEvent(); break;
                case 3: moveSender(); break;
                case 4: openFiles(); break;
                default: post(); break;
            }
            settle();
        }
        // Every transfer ends, every timer runs out.
        while (http_.waiting() > 0) {
            answerHttp();
            settle();
        }
        desktop_.mainQueue.advance(10);
        settle();
        check();
    }

    std::size_t messages() const { return messages_; }

private:
    // Files the messages can reach: a synced paper, a paper whose file is a link to a file of
    // the user's, a folder standing at a paper's name, a text file that is a link.
    void plant() {
        std::string account = library_ + "/demo";
        fs::create_directories(account + "/.spar");
        fs::create_directories(account + "/dir.pdf/inside");
        std::ofstream(desktop_.home() + "/secret.txt") << kSecret;
        std::ofstream(account + "/p1.pdf") << kPdf;
        std::ofstream(account + "/.p1.pdf.synced") << R"({"id":"p1","etag":"e1"})";
        fs::create_symlink(desktop_.home() + "/secret.txt", account + "/link.pdf");
        std::ofstream(account + "/.link.pdf.synced") << R"({"id":"link","etag":"e1"})";
        fs::create_symlink(desktop_.home() + "/secret.txt", account + "/.spar/paper.txt");
        fs::create_symlink(desktop_.home() + "/secret.txt", account + "/.spar/notes.txt");
        fs::create_directories(desktop_.home() + "/elsewhere");
        fs::create_directories(library_ + "/linked-account");
        fs::create_directory_symlink(desktop_.home() + "/elsewhere", library_ + "/linked-account/.spar");
    }

    // Every path outside the account folders, with its size and time; links as links.
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> snapshot() const {
        std::map<std::string, std::pair<std::int64_t, std::int64_t>> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(desktop_.home(), fs::directory_options::none, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::string path = it->path().string();
            if (path == logPath_) continue;
            if (path.rfind(tempFolder_ + "/", 0) == 0) {
                it.disable_recursion_pending();  // the self-update's working folders
                continue;
            }
            if (path.rfind(library_ + "/", 0) == 0 && path.find('/', library_.size() + 1) != std::string::npos) {
                it.disable_recursion_pending();  // inside an account folder
                continue;
            }
            struct stat st {};
            ::lstat(path.c_str(), &st);
            out[path] = {std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
        }
        // What links in the account folders point at.
        for (const char* target : {"/secret.txt", "/elsewhere"}) {
            struct stat st {};
            ::stat((desktop_.home() + target).c_str(), &st);
            out[std::string("target:") + target] = {std::int64_t(st.st_size), std::int64_t(st.st_mtim.tv_nsec)};
        }
        out["elsewhere entries"] = {std::distance(fs::directory_iterator(desktop_.home() + "/elsewhere"), {}), 0};
        return out;
    }

    void check() {
        auto after = snapshot();
        for (const auto& [path, state] : after) {
            auto was = before_.find(path);
            if (was == before_.end()) {
                // An account folder itself is made in the library folder at a hello.
                struct stat st {};
                bool accountFolder =
                    fs::path(path).parent_path() == library_ && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                if (!accountFolder) finding("written outside the account folders: " + path);
            } else if (was->second != state && fs::path(path).parent_path() != library_ && path != library_) {
                finding("changed outside the account folders: " + path);
            }
        }
        for (const auto& [path, state] : before_)
            if (!after.count(path)) finding("removed outside the account folders: " + path);

        std::ifstream log(logPath_, std::ios::binary);
        std::string line;
        while (std::getline(log, line)) {
            bool stamped = line.size() >= 10 && line[2] == ':' && line[5] == ':' && line[8] == ' ' && line[9] == ' ';
            if (!stamped) finding("a log line without its time: " + line.substr(0, 200));
            for (unsigned char c : line)
                if (c < 0x20 && c != '\t') finding("a control character in the log: " + line.substr(0, 200));
            if (line.size() > 4000)
                finding("a log line of " + std::to_string(line.size()) + " bytes: " + line.substr(0, 300));
        }
    }

    // Runs what is ready and checks every event that reached a page.
    void settle() {
        desktop_.mainQueue.runUntilIdle();
        for (const auto& view : desktop_.webViews) {
            for (const Json& event : view->events()) {
                checkEvent(event);
                if (event.dump(-1, ' ', false, Json::error_handler_t::replace).find(kSecret) != std::string::npos)
                    finding("a page was sent the file behind a link");
            }
            view->clearRecords();
        }
    }

    sim::SimWebView* sender() {
        std::vector<sim::SimWebView*> pages;
        for (const auto& w : {app_->library.libWeb, app_->panel.web, app_->spar.sparWeb})
            if (auto* sim = desktop_.asSim(w.get())) pages.push_back(sim);
        if (pages.empty()) return nullptr;
        return pages[in_.below(pages.size())];
    }

    void moveSender() {
        static const std::vector<std::string> places = {kSite,
                                                        std::string(kSite) + "/library?x=1",
                                                        "http://127.0.0.1:8000/",
                                                        "https://evil.example/",
                                                        "blob:https://evil.example/0b1c",
                                                        "blob:" + std::string(kSite) + "/0b1c",
                                                        "data:text/html,hi",
                                                        "about:blank",
                                                        ""};
        if (auto* page = sender()) page->setCurrentURL(places[in_.below(places.size())]);
    }

    void folderEvent() {
        static const std::vector<std::string> names = {
            "p1.pdf", "link.pdf", "dir.pdf", "new.pdf", ".p1.pdf.synced", "x.txt", ".spar/paper.txt", "../outside.pdf"};
        std::string path = library_ + "/demo/" + names[in_.below(names.size())];
        // The user's viewer saves (never through one of the planted links).
        if (in_.oneIn(3) && !fs::is_symlink(path) && path.find("..") == std::string::npos)
            std::ofstream(path, std::ios::app) << (in_.oneIn(2) ? kPdf : std::string("partial"));
        desktop_.fileWatcher.emit({FileEvent{path, in_.oneIn(16)}});
    }

    void openFiles() {
        static const std::vector<std::string> paths = {"/etc/passwd.pdf", "relative.pdf", "", "/p.PDF", "/x.txt"};
        std::vector<std::string> chosen;
        for (std::size_t n = in_.below(3); n > 0; --n)
            chosen.push_back(in_.oneIn(2) ? library_ + "/demo/p1.pdf" : paths[in_.below(paths.size())]);
        app_->openURLs(chosen);
    }

    void answerHttp() {
        for (auto& pending : http_.take(1 + in_.below(3))) {
            HttpResponse response;
            static const long statuses[] = {200, 200, 200, 204, 304, 404, 413, 500, 0};
            response.status = statuses[in_.below(std::size(statuses))];
            if (response.status == 0) response.error = in_.oneIn(2) ? str() : std::string("Could not connect");
            std::string body;
            switch (in_.below(6)) {
                case 0: body = kPdf; break;
                case 1: body = kPdf.substr(0, in_.below(kPdf.size())); break;
                case 2: body = "<html>Service unavailable</html>"; break;
                case 3: body = str(); break;
                case 4: body = std::string(in_.below(200000), '\n'); break;
                default: break;
            }
            const HttpRequest& request = pending.request;
            if (!request.downloadDir.empty()) {
                if (request.downloadDir.rfind(library_ + "/", 0) != 0 && request.downloadDir.rfind(tempFolder_, 0) != 0)
                    finding("a download into " + request.downloadDir);
                std::string temp = request.downloadDir + "/.download-XXXXXX";
                int fd = ::mkstemp(temp.data());
                if (fd >= 0) {
                    if (::write(fd, body.data(), body.size()) != ssize_t(body.size())) response.error = "short write";
                    ::close(fd);
                    if (response.error) ::unlink(temp.c_str());
                    else response.file = temp;
                }
            } else {
                response.body = body;
            }
            pending.completion(std::move(response));
        }
    }

    // --- Values ---------------------------------------------------------------------------------

    std::string str() {
        static const std::vector<std::string> words = {"p1",
                                                       "link",
                                                       "dir",
                                                       "ab/12",
                                                       "new",
                                                       "..",
                                                       ".",
                                                       "",
                                                       std::string("a\0b", 3),
                                                       "../x",
                                                       "/",
                                                       "a/",
                                                       "/etc/passwd",
                                                       std::string(243, 'i'),
                                                       std::string(244, 'i'),
                                                       std::string(251, 'i'),
                                                       std::string(400, 'i'),
                                                       "https://papers.example.org/p.pdf",
                                                       "http://127.0.0.1:1/x",
                                                       "file:///etc/passwd",
                                                       "javascript:alert(1)",
                                                       "blob:https://papers.example.org/x",
                                                       " http://x.example",
                                                       "http://x.example/\n",
                                                       "http://[::1]:80/",
                                                       "https://user:pass@host.example/up?sig=SECRET",
                                                       "notes.txt",
                                                       "paper.txt",
                                                       "a/b/c.txt",
                                                       ".spar",
                                                       "../../../../etc/cron.d/x",
                                                       "demo",
                                                       "Mary Smith-Jones",
                                                       "linked-account",
                                                       "e1",
                                                       "e2",
                                                       "%@ %s %d %n %%",
                                                       "x\n09:00:00  pdfs: forged",
                                                       "\x1b[2J\x07",
                                                       "\xff\xfe",
                                                       "\xc3",
                                                       "\xed\xa0\x80",
                                                       "\xf0\x9f\x98\x80",
                                                       "\xc2\x9b",
                                                       "\xe2\x80\xa8",
                                                       "downloading",
                                                       "installing",
                                                       "true",
                                                       "null",
                                                       "0"};
        switch (in_.below(8)) {
            case 0: return in_.raw(64);
            case 1: return std::string(std::size_t(1) << in_.below(21), char(in_.byte()));
            case 2: return str() + str();
            default: return words[in_.below(words.size())];
        }
    }

    Json number() {
        switch (in_.below(8)) {
            case 0: return 0;
            case 1: return -1;
            case 2: return std::numeric_limits<std::int64_t>::max();
            case 3: return std::numeric_limits<std::uint64_t>::max();
            case 4: return 1.7e9 + double(in_.below(1000)) / 7;
            case 5: return std::vector<double>{1e300, -1e300, -0.0, 5e-324, 1.7e18, -1.7e9}[in_.below(6)];
            case 6: return in_.oneIn(2) ? std::nan("") : std::numeric_limits<double>::infinity();
            default: return std::int64_t(in_.below(1 << 24)) - (1 << 23);
        }
    }

    Json value(int depth) {
        switch (depth > 12 ? in_.below(4) : in_.below(8)) {
            case 0: return str();
            case 1: return number();
            case 2: return in_.oneIn(2);
            case 3: return nullptr;
            case 4: {
                Json a = Json::array();
                for (std::size_t n = in_.below(6); n > 0; --n) a.push_back(value(depth + 1));
                return a;
            }
            case 5: {
                Json o = Json::object();
                for (std::size_t n = in_.below(6); n > 0; --n)
                    o[in_.oneIn(3) ? str() : kFields[in_.below(kFields.size())]] = value(depth + 1);
                return o;
            }
            case 6: {  // deep nesting
                Json v = str();
                for (std::size_t n = in_.below(3000); n > 0; --n) {
                    Json outer = in_.oneIn(2) ? Json::array() : Json::object();
                    if (outer.is_array()) outer.push_back(std::move(v));
                    else outer["x"] = std::move(v);
                    v = std::move(outer);
                }
                return v;
            }
            default: return str();
        }
    }

    // A value of the type the field has in the catalogue, mostly.
    Json fieldValue(const std::string& name) {
        if (in_.oneIn(4)) return value(0);
        if (name == field::Args) {
            Json a = Json::array();
            for (std::size_t n = in_.below(5); n > 0; --n) a.push_back(in_.oneIn(8) ? value(1) : Json(str()));
            return a;
        }
        if (name == field::Files) {
            Json a = Json::array();
            for (std::size_t n = in_.below(5); n > 0; --n) {
                Json entry = {{field::Name, in_.oneIn(8) ? value(1) : Json(str())}};
                if (in_.below(3)) entry[field::Content] = in_.oneIn(8) ? value(1) : Json(str());
                if (in_.below(3)) entry[field::Url] = in_.oneIn(8) ? value(1) : Json(str());
                a.push_back(in_.oneIn(10) ? value(1) : entry);
            }
            return a;
        }
        if (name == field::Mtime) return number();
        return str();
    }

    Json message() {
        switch (in_.below(12)) {
            case 0: return value(0);  // anything, an object or not
            case 1: return Json::parse(in_.raw(256), nullptr, false, true);
            default: break;
        }
        Json body = Json::object();
        if (!in_.oneIn(16)) body[field::Action] = in_.oneIn(16) ? value(0) : Json(kActions[in_.below(kActions.size())]);
        for (const auto& name : kFields)
            if (name != field::Action && in_.oneIn(4)) body[name] = fieldValue(name);
        return body;
    }

    void post() {
        auto* page = sender();
        if (!page) return;
        Json body = message();
        if (body.is_discarded()) return;
        ++messages_;
        page->post(body, in_.oneIn(32) ? "other" : channel::Name);
    }

    Choices& in_;
    FuzzHttp http_;
    sim::SimDesktop desktop_{&http_};
    std::unique_ptr<AppDelegate> app_;
    std::string library_, logPath_, tempFolder_;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> before_;
    std::size_t messages_ = 0;
};

}  // namespace

std::size_t RunOneInput(const std::uint8_t* data, std::size_t size) {
    Choices in(data, size);
    World world(in);
    world.run();
    return world.messages();
}

}  // namespace folvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    folvane::fuzz::RunOneInput(data, size);
    return 0;
}
