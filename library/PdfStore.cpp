// The library folder, sidecars, the folder watch with its settle timers, and the transfers.
#include "library/PdfStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "app/AppSettings.h"
#include "base/Log.h"
#include "base/Paths.h"
#include "base/Text.h"
#include "base/UniqueFd.h"
#include "base/Url.h"
#include "bridge/Catalogue.h"
#include "library/Bookmark.h"
#include "library/Files.h"
#include "platform/common/AtomicFile.h"
#include "platform/common/RegularFile.h"

namespace folvane {

namespace fs = std::filesystem;

namespace {

constexpr double kLatency = 1.0;
constexpr double kSettleSeconds = 2.0;
constexpr double kBusyAfterDownload = 2.5;

double Seconds(const struct timespec& t) { return double(t.tv_sec) + double(t.tv_nsec) / 1e9; }

void storeBookmark(Platform& platform, const std::string& folder) {
    if (auto bookmark = MakeFolderBookmark(folder))
        platform.settings.setData(settings::LibraryFolderBookmark, *bookmark);
}

std::optional<std::string> idOf(const std::optional<Json>& sidecar) {
    if (!sidecar || !sidecar->contains("id") || !(*sidecar)["id"].is_string()) return std::nullopt;
    return (*sidecar)["id"].get<std::string>();
}

// The body as UTF-8 text, "" when it is not valid UTF-8. A body cut at the HTTP layer's bound may
// end in part of a character: that part is left off.
std::string utf8OrEmpty(std::string body, bool cut) {
    if (cut) {
        std::size_t lead = body.size();
        while (lead > 0 && body.size() - lead < 4 && (static_cast<unsigned char>(body[lead - 1]) >> 6) == 0x2) --lead;
        if (lead > 0) {
            auto c = static_cast<unsigned char>(body[lead - 1]);
            std::size_t len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
            if (len > body.size() - lead + 1) body.resize(lead - 1);
        }
    }
    std::size_t i = 0, n = body.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(body[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > n) return "";
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(body[i + k]) >> 6) != 0x2) return "";
        i += len;
    }
    return body;
}

}  // namespace

namespace {

// The record's name for a PDF's file name: 16 hexadecimal digits of its FNV-1a hash, so that a
// name of any allowed length has one.
std::string IncomingNameFor(const std::string& pdfName) {
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : pdfName) hash = (hash ^ c) * 1099511628211ull;
    char digits[17];
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(hash));
    return kIncomingPrefix + std::string(digits);
}

}  // namespace

bool WriteSidecar(const std::string& pdfPath, const std::string& paperId, const std::string& etag, double mtime) {
    std::string content = Json{{"id", paperId}, {"etag", etag}}.dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string sidecar = PdfStore::sidecarFor(pdfPath);
    if (WriteFileAtomically(sidecar, content, AtomicWrite().withMode(0644).withTemporaryPrefix(".synced-").withSync()))
        return false;
    // A time no file system can hold (or not a number at all) counts as none.
    if (!(std::fabs(mtime) < 1e12)) mtime = 0;
    double whole = std::floor(mtime);
    timespec times[2];
    times[0].tv_sec = time_t(whole);
    times[0].tv_nsec = long(std::min(999999999.0, std::round((mtime - whole) * 1e9)));
    times[1] = times[0];
    return ::utimensat(AT_FDCWD, sidecar.c_str(), times, 0) == 0;
}

Done MoveDownloadIntoPlace(const std::string& temp, const std::string& path, const std::string& paperId,
                           const std::string& etag) {
    ::chmod(temp.c_str(), 0644);
    ::removexattr(temp.c_str(), "user.com.apple.quarantine");
    ::removexattr(temp.c_str(), "com.apple.quarantine");
    struct stat st {};
    UniqueFd fd(::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    bool known = fd && ::fdatasync(fd.get()) == 0 && ::fstat(fd.get(), &st) == 0;  // the data is on disk first
    fd.reset();
    auto fail = [&](const std::string& why) {
        ::unlink(temp.c_str());
        return Failure("The PDF could not be put in place: " + why);
    };
    if (!known) return fail(std::strerror(errno));
    // The new sidecar as it will be, named by the file it belongs to, before that file is the paper.
    fs::path target(path);
    const std::string name = target.filename().string();
    const std::string record = (target.parent_path() / IncomingNameFor(name)).string();
    Json incoming = {{"name", name},
                     {"id", paperId},
                     {"etag", etag},
                     {"device", std::uint64_t(st.st_dev)},
                     {"inode", std::uint64_t(st.st_ino)},
                     {"mtime", Seconds(st.st_mtim)}};
    if (auto failure = WriteFileAtomically(record, incoming.dump(-1, ' ', false, Json::error_handler_t::replace),
                                           AtomicWrite().withMode(0600).withTemporaryPrefix(".synced-").withSync()))
        return fail(failure.message());
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        std::string why = std::strerror(errno);
        ::unlink(record.c_str());
        return fail(why);
    }
    // A sidecar that cannot be written leaves the record, for the next start to try again.
    if (WriteSidecar(path, paperId, etag, Seconds(st.st_mtim))) ::unlink(record.c_str());
    return Done();
}

void FinishInterruptedDownloads(const std::string& accountFolder) {
    std::error_code ec;
    for (fs::directory_iterator it(accountFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string recordName = it->path().filename().string(), record = it->path().string();
        if (recordName.rfind(kIncomingPrefix, 0) != 0) continue;
        // Only a small regular file of ours is read: no link is followed, nothing waits.
        RegularFileContent content = ReadRegularFile(record, 65535);
        if (!content.read) continue;
        Json r = Json::parse(content.bytes, nullptr, false);
        auto count = [&r](const char* key) {
            return r.is_object() && r.contains(key) && r[key].is_number_unsigned() ? r[key].get<std::uint64_t>()
                                                                                   : std::optional<std::uint64_t>();
        };
        auto name = StringField(r, "name"), id = NonEmptyStringField(r, "id"), etag = StringField(r, "etag");
        auto mtime = NumberField(r, "mtime");
        auto device = count("device"), inode = count("inode");
        struct stat now {};
        if (name && id && etag && mtime && device && inode && IncomingNameFor(*name) == recordName &&
            name->find('/') == std::string::npos && HasPdfExtension(*name) &&
            ::lstat((accountFolder + "/" + *name).c_str(), &now) == 0 && S_ISREG(now.st_mode) &&
            std::uint64_t(now.st_dev) == *device && std::uint64_t(now.st_ino) == *inode) {
            // The download had become the paper: its sidecar is the record's.
            if (!WriteSidecar(accountFolder + "/" + *name, *id, *etag, *mtime)) continue;
            SparLog("pdfs: %@ was saved before the program ended; its sidecar is now complete", Outside(*id));
        }
        ::unlink(record.c_str());
    }
}

void RemoveLeftovers(const std::string& accountFolder) {
    for (const std::string& where : {accountFolder, accountFolder + "/.spar"}) {
        std::error_code ec;
        for (fs::directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            bool temporary = false;
            for (const char* prefix : kTemporaryPrefixes)
                temporary = temporary || (name.size() == std::strlen(prefix) + 6 && name.rfind(prefix, 0) == 0);
            struct stat st {};
            if (temporary && ::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(it->path().c_str());
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Free functions

std::string LibraryFolder(Platform& platform) {
    std::optional<std::string> chosen;
    bool refresh = true;
    if (auto data = platform.settings.data(settings::LibraryFolderBookmark)) {
        if (auto resolved = ResolveFolderBookmark(*data, platform.folders.home)) {
            chosen = resolved->path;
            refresh = resolved->stale;
        } else {
            SparLog("folder: bookmark did not resolve — back to the default");
        }
    }
    if (!chosen) {
        chosen = platform.folders.documents + "/Folvane Library";
        std::error_code ec;
        fs::create_directories(*chosen, ec);
    }
    if (refresh) storeBookmark(platform, *chosen);
    return *chosen;
}

double MTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return std::int64_t(st.st_size);
}

namespace {

// Whether the open file looks like a whole PDF: "%PDF-" at its start, "%%EOF" in its last 2048 bytes.
bool completePdfAt(int fd) {
    char head[5] = {0};
    ssize_t headRead = ::pread(fd, head, sizeof head, 0);
    off_t length = ::lseek(fd, 0, SEEK_END);
    if (length <= 31) return false;
    off_t from = length < 2048 ? 0 : length - 2048;
    std::string tail(std::size_t(length - from), '\0');
    std::size_t got = 0;
    while (got < tail.size()) {
        ssize_t n = ::pread(fd, tail.data() + got, tail.size() - got, from + off_t(got));
        if (n <= 0) break;
        got += std::size_t(n);
    }
    tail.resize(got);
    return headRead == 5 && std::memcmp(head, "%PDF-", 5) == 0 && tail.find("%%EOF") != std::string::npos;
}

// The files the store reads on its own are read only when they are regular files: anything else
// standing at a paper's or a sidecar's path (a FIFO would hold the main thread in open(), a link
// could lead anywhere) is named in the log and left alone.
void noteNotRegular(const std::string& path, const std::string& notRegular) {
    if (!notRegular.empty()) SparLog("pdfs: %@ is %@ — not read", Outside(LastComponent(path)), notRegular);
}

// Whether the paper's file is a whole PDF; none when it is not a regular file.
std::optional<bool> paperComplete(const std::string& path) {
    RegularFile file(path);
    noteNotRegular(path, file.notRegular());
    if (!file) return std::nullopt;
    return completePdfAt(file.fd());
}

}  // namespace

bool CompletePdf(const std::string& path) {
    RegularFile file(path);
    return file && completePdfAt(file.fd());
}

std::optional<std::string> PaperFileName(const std::string& paperId) {
    if (paperId.empty() || paperId == "." || paperId == ".." || paperId.find('\0') != std::string::npos)
        return std::nullopt;
    std::string name = paperId;
    std::replace(name.begin(), name.end(), '/', '_');
    name += ".pdf";
    // Its hidden sidecar must fit a file name too, or the paper would live without its record.
    if (SidecarName(name).size() > NAME_MAX) return std::nullopt;
    return name;
}

bool IsTransferAddress(const std::string& url) {
    auto parts = ParseUrl(url);
    return parts && (parts->scheme == "http" || parts->scheme == "https") && !parts->host.empty() &&
           url.find_first_of(std::string(" \t\r\n\0", 5)) == std::string::npos;
}

// ---------------------------------------------------------------------------------------------
// Folder and sidecars

PdfStore::PdfStore(Platform& platform) : platform_(platform) {}
PdfStore::~PdfStore() {
    *alive_ = false;
    stream.reset();
}

std::string PdfStore::SanitizeAccount(const std::string& name) {
    static const std::string allowed = "abcdefghijklmnopqrstuvwxyz0123456789._-";
    std::string out;
    for (char c : name) {
        char lower = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
        if (allowed.find(lower) != std::string::npos) out.push_back(lower);
    }
    if (out.empty() || out == "." || out == "..") return "default";
    return out;
}

std::string PdfStore::folder() const { return LibraryFolder(platform_) + "/" + account.value_or("default"); }

void PdfStore::setAccount(const std::optional<std::string>& name) {
    std::string sanitized = SanitizeAccount(name.value_or(""));
    if (account && *account == sanitized) return;
    account = sanitized;
    std::string where = folder();
    std::error_code ec;
    fs::create_directories(where, ec);
    if (tidied_.insert(where).second) {
        // Records first: the download a record names is still a leftover until the record is read.
        FinishInterruptedDownloads(where);
        RemoveLeftovers(where);
    }
    startWatching();
    SparLog("pdfs: folder %@", Outside(where));
}

std::optional<std::string> PdfStore::pathFor(const std::string& paperId) const {
    if (!account) return std::nullopt;
    auto name = PaperFileName(paperId);
    if (!name) return std::nullopt;
    return folder() + "/" + *name;
}

std::string SidecarName(const std::string& pdfName) { return "." + pdfName + ".synced"; }

std::string PdfStore::sidecarFor(const std::string& pdfPath) {
    fs::path p(pdfPath);
    return (p.parent_path() / SidecarName(p.filename().string())).string();
}

std::optional<nlohmann::json> PdfStore::sidecarAt(const std::string& pdfPath) const {
    const std::string sidecar = sidecarFor(pdfPath);
    RegularFileContent content = ReadRegularFile(sidecar);
    noteNotRegular(sidecar, content.notRegular);
    if (!content.read) return std::nullopt;
    Json parsed = Json::parse(content.bytes, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    return parsed;
}

void PdfStore::markSynced(const std::string& pdfPath, const std::string& paperId,
                          const std::optional<std::string>& etag, double mtime) {
    WriteSidecar(pdfPath, paperId, etag.value_or(""), mtime);
}

namespace {
// The edit rule on the two files' attributes: the PDF is newer than its sync by more than 0.5 s.
bool NewerThanSync(const struct stat& pdf, const struct stat& sidecar) {
    double synced = Seconds(sidecar.st_mtim);
    return synced > 0 && Seconds(pdf.st_mtim) > synced + 0.5;
}
}  // namespace

bool PdfStore::hasUnsyncedEdits(const std::string& pdfPath) const {
    struct stat pdf {
    }, sidecar{};
    if (::stat(sidecarFor(pdfPath).c_str(), &sidecar) != 0) return false;
    if (::stat(pdfPath.c_str(), &pdf) != 0) pdf = {};
    return NewerThanSync(pdf, sidecar);
}

// ---------------------------------------------------------------------------------------------
// The folder watch

void PdfStore::startWatching() {
    if (!account) return;
    std::string where = folder();
    std::error_code ec;
    fs::create_directories(where, ec);
    stream.reset();
    std::weak_ptr<bool> alive = token();
    stream = platform_.fileWatcher.watch(where, kLatency, [this, alive](const std::vector<FileEvent>& events) {
        if (!alive.expired()) onFolderEvents(events);
    });
    if (!stream) SparLog("pdfs: could not watch %@", Outside(where));
}

void PdfStore::onFolderEvents(const std::vector<FileEvent>& events) {
    for (const FileEvent& event : events) {
        if (event.rootChanged) {
            SparLog("pdfs: folder moved — now %@", Outside(folder()));
            startWatching();
        } else {
            fileTouched(event.path);
        }
    }
}

void PdfStore::fileTouched(const std::string& path) {
    if (!HasPdfExtension(path)) return;
    if (auto id = idOf(sidecarAt(path)); id && busy.count(*id)) return;
    std::uint64_t serial = ++nextTimer_;
    settle[path] = serial;
    std::weak_ptr<bool> alive = token();
    platform_.main.after(kSettleSeconds, [this, alive, path, serial] {
        if (alive.expired()) return;
        auto it = settle.find(path);
        if (it == settle.end() || it->second != serial) return;  // a later event re-armed it
        settled(path);
    });
}

void PdfStore::settled(const std::string& path) {
    settle.erase(path);
    auto id = idOf(sidecarAt(path));
    if (!id || busy.count(*id)) return;
    if (!hasUnsyncedEdits(path)) return;
    std::string name = LastComponent(path);
    std::optional<bool> complete = paperComplete(path);
    if (!complete) return;
    if (!*complete) {
        SparLog("pdfs: %@ not a complete PDF yet", Outside(name));
        return;
    }
    double mtime = MTime(path);
    SparLog("pdfs: %@ edited (mtime %.0f > sidecar %.0f)", Outside(name), mtime, MTime(sidecarFor(path)));
    if (onChange) onChange(*id, mtime, FileSize(path));
}

void PdfStore::rescan() {
    if (!account) return;
    std::string where = folder();
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(where, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    // Most papers have no edits: the two files' attributes tell, before the sidecar is read or
    // the PDF opened. Only the edited ones cost more.
    std::string path, sidecar;
    for (const std::string& name : names) {
        if (!HasPdfExtension(name)) continue;
        path.assign(where).append("/").append(name);
        sidecar.assign(where).append("/.").append(name).append(".synced");
        struct stat pdfStat {
        }, sidecarStat{};
        if (::stat(sidecar.c_str(), &sidecarStat) != 0 || ::stat(path.c_str(), &pdfStat) != 0) continue;
        if (!NewerThanSync(pdfStat, sidecarStat)) continue;
        auto id = idOf(sidecarAt(path));
        if (!id || busy.count(*id) || !paperComplete(path).value_or(false)) continue;
        SparLog("pdfs: %@ has unsynced edits from earlier", Outside(name));
        if (onChange) onChange(*id, Seconds(pdfStat.st_mtim), std::int64_t(pdfStat.st_size));
    }
}

// ---------------------------------------------------------------------------------------------
// Transfers

void PdfStore::ensureLocal(const std::string& paperId, const std::optional<std::string>& url,
                           const std::optional<std::string>& etag, FetchCompletion completion) {
    auto target = pathFor(paperId);
    if (!target) {
        SparLog("pdfs: refused a paper id that cannot name a file");
        completion(Failure(kBadPaperId));
        return;
    }
    const std::string path = *target;
    if (PathExists(path)) {
        if (hasUnsyncedEdits(path)) {
            SparLog("pdfs: %@ has local edits, keeping them", Outside(paperId));
            if (CompletePdf(path) && onChange) onChange(paperId, MTime(path), FileSize(path));
            completion(path);
            return;
        }
        std::string local;
        if (auto sidecar = sidecarAt(path); sidecar && sidecar->contains("etag") && (*sidecar)["etag"].is_string())
            local = (*sidecar)["etag"].get<std::string>();
        if (!etag || etag->empty() || *etag == local) {
            completion(path);
            return;
        }
        SparLog("pdfs: %@ is version %@, bucket has %@ — refreshing", Outside(paperId), Outside(local), Outside(*etag));
    }
    if (!url || url->empty()) {
        completion(Failure("No PDF to fetch"));
        return;
    }
    if (busy.count(paperId)) {
        completion(Failure("Still fetching"));
        return;
    }
    if (!IsTransferAddress(*url)) {
        std::string text = "The download address is not a valid http or https address";
        SparLog("pdfs: download of %@ failed: %@", Outside(paperId), text);
        completion(Failure(text));
        return;
    }

    busy.insert(paperId);
    SparLog("pdfs: downloading %@", Outside(paperId));
    HttpRequest request;
    request.url = *url;
    request.downloadDir = fs::path(path).parent_path().string();
    std::weak_ptr<bool> alive = token();
    MainQueue& main = platform_.main;
    platform_.http.start(request, [this, alive, &main, paperId, path, etag,
                                   completion = std::move(completion)](HttpResponse response) mutable {
        std::optional<std::string> error;
        if (!response.error && response.status == 200 && !response.file.empty()) {
            // A 200 is no proof of a whole PDF (an error page, a body cut off by a closed
            // connection that declared no length): such a body never replaces the good copy.
            if (CompletePdf(response.file)) {
                if (Done moved = MoveDownloadIntoPlace(response.file, path, paperId, etag.value_or("")); !moved)
                    error = moved.error();
            } else {
                ::unlink(response.file.c_str());
                error = std::string(kNotACompletePdf);
            }
        } else {
            if (!response.file.empty()) ::unlink(response.file.c_str());
            error = response.error ? *response.error : FormatLogMessage("HTTP %ld", response.status);
        }
        main.async([this, alive, paperId, path, error, completion = std::move(completion)] {
            if (alive.expired()) {
                completion(Failure(error.value_or("The library was closed")));
                return;
            }
            if (error) {
                SparLog("pdfs: download of %@ failed: %@", Outside(paperId), Outside(*error));
            } else {
                SparLog("pdfs: %@ saved (%lld bytes)", Outside(paperId), static_cast<long long>(FileSize(path)));
            }
            // The folder's events are not heeded while busy: an edit made meanwhile (a viewer that
            // saves at once) is looked for when the quiet time is over.
            platform_.main.after(kBusyAfterDownload, [this, alive, paperId, path, error] {
                if (alive.expired()) return;
                busy.erase(paperId);
                if (!error) settled(path);
            });
            if (error) completion(Failure(*error));
            else completion(path);
        });
    });
}

void PdfStore::upload(const std::string& paperId, const std::string& url, UploadCompletion completion) {
    auto target = pathFor(paperId);
    if (!target) {
        SparLog("pdfs: refused a paper id that cannot name a file");
        completion(false, 0, std::string(kBadPaperId));
        return;
    }
    const std::string path = *target;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // A link could send any file of the user's to an address the page names.
        std::string text = "The paper's file is a link; nothing was sent";
        SparLog("pdfs: upload of %@ %@", Outside(paperId), text);
        completion(false, 0, text);
        return;
    }
    if (!PathExists(path)) {
        completion(false, 0, std::string("No local file"));
        return;
    }
    double mtime = MTime(path);
    if (!IsTransferAddress(url)) {
        std::string text = "The upload address is not a valid http or https address";
        SparLog("pdfs: upload of %@ %@", Outside(paperId), text);
        completion(false, mtime, text);
        return;
    }
    busy.insert(paperId);
    SparLog("pdfs: uploading %@ (%lld bytes)", Outside(paperId), static_cast<long long>(FileSize(path)));
    HttpRequest request;
    request.url = url;
    request.method = "PUT";
    request.headers = {{"Content-Type", "application/pdf"}, {"x-upsert", "true"}};
    request.timeout = kUploadTimeout;
    request.bodyFile = path;
    std::weak_ptr<bool> alive = token();
    MainQueue& main = platform_.main;
    platform_.http.start(request, [this, alive, &main, paperId, mtime,
                                   completion = std::move(completion)](HttpResponse response) mutable {
        bool ok = !response.error && response.status >= 200 && response.status <= 299;
        std::optional<std::string> error;
        if (!ok)
            error =
                response.error
                    ? *response.error
                    : FormatLogMessage("HTTP %ld: %@", response.status,
                                       CutText(utf8OrEmpty(std::move(response.body), response.bodyCut), kOutsideChars));
        main.async([this, alive, paperId, mtime, ok, error, completion = std::move(completion)] {
            if (!alive.expired()) {
                SparLog("pdfs: upload of %@ %@", Outside(paperId), Outside(ok ? std::string("done") : *error));
                busy.erase(paperId);
            }
            completion(ok, mtime, error);
        });
    });
}

}  // namespace folvane
