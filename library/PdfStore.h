// The local PDF library: the library folder, the account folder in it, papers mapped to PDF
// files and their sidecar records, the folder watch and the transfers.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/Result.h"
#include "platform/Platform.h"

namespace folvane {

// The library folder: the bookmarked folder, else "Folvane Library" in the documents folder.
std::string LibraryFolder(Platform& platform);
// Modification time in seconds since 1970, 0 when unreadable.
double MTime(const std::string& path);
// Size in bytes, 0 when unreadable.
std::int64_t FileSize(const std::string& path);
// Whether the file starts with "%PDF-", is longer than 31 bytes and has "%%EOF" within its last
// 2048 bytes.
bool CompletePdf(const std::string& path);
// The PDF file name of a paper: every "/" becomes "_", then ".pdf"; none when that is not one
// plain file name.
std::optional<std::string> PaperFileName(const std::string& paperId);
// The hidden sidecar's file name beside the PDF of that name: "." + name + ".synced".
std::string SidecarName(const std::string& pdfName);
// The failure text for a paper id that cannot name a file.
inline constexpr const char* kBadPaperId = "This paper id cannot name a file in the library folder";
// Writes the sidecar of the PDF at pdfPath: {"id", "etag"} in one rename, then its time set to
// mtime. Callable from any thread. False when the record could not be written.
bool WriteSidecar(const std::string& pdfPath, const std::string& paperId, const std::string& etag, double mtime);
// Moves a finished download into place with its sidecar, as one step: permissions 0644 and no
// quarantine attribute first; then the download's record (kIncomingPrefix: the paper, its version
// and the file's device, inode and time), written and synced; then one rename over whatever is at
// path, so that path holds either the old file or the whole new one, never neither; then the new
// sidecar; then the record goes. A process that ends half-way leaves the record, and
// FinishInterruptedDownloads completes the pair. Callable from any thread. Done, else the failure
// text (nothing changed then).
Done MoveDownloadIntoPlace(const std::string& temp, const std::string& path, const std::string& paperId,
                           const std::string& etag);
// The record of a download being put in place: this prefix and 16 hexadecimal digits of its
// PDF's file name.
inline constexpr const char* kIncomingPrefix = ".incoming-";
// Completes what downloads that a process left half-way were doing in the account folder: where
// the file a record names is the one at its paper's path, that paper gets the record's sidecar;
// every record then goes.
void FinishInterruptedDownloads(const std::string& accountFolder);
// The failure text of a download whose body is not a whole PDF.
inline constexpr const char* kNotACompletePdf = "The download was not a complete PDF";
// Name prefixes of the temporary files made in the account folder (downloads, sidecars) and in
// its spar folder (turn files), each followed by six random characters.
inline constexpr const char* kTemporaryPrefixes[] = {".download-", ".synced-", ".turn-"};
// Removes the temporary files that a process which ended half-way left in the account folder and
// its spar folder.
void RemoveLeftovers(const std::string& accountFolder);
// Whether the address is an absolute http or https address with a host.
bool IsTransferAddress(const std::string& url);

class PdfStore {
public:
    using ChangeCallback = std::function<void(const std::string& paperId, double mtime, std::int64_t size)>;
    // The paper's local path, or why it could not be made local.
    using FetchCompletion = std::function<void(Result<std::string> path)>;
    // mtime is the file's time when the upload began, on a failure too (0 when there was no file):
    // the page is handed it either way.
    using UploadCompletion = std::function<void(bool ok, double mtime, std::optional<std::string> error)>;

    explicit PdfStore(Platform& platform);
    PdfStore(const PdfStore&) = delete;
    PdfStore& operator=(const PdfStore&) = delete;
    ~PdfStore();

    // The sanitised account name; absent until the first hello.
    std::optional<std::string> account;
    ChangeCallback onChange;
    // Papers with a transfer in flight.
    std::set<std::string> busy;
    // Pending settle timers by PDF path (the value identifies the latest timer armed for it).
    std::map<std::string, std::uint64_t> settle;
    // The running folder watch.
    std::unique_ptr<FileWatch> stream;

    // Lower-cased, only a-z 0-9 . _ - kept; "", "." and ".." become "default".
    static std::string SanitizeAccount(const std::string& name);

    std::string folder() const;
    void setAccount(const std::optional<std::string>& name);
    // The PDF's path in the account folder; none when no account is set or the id cannot be one
    // plain file name there (empty, ".", "..", a NUL, too long).
    std::optional<std::string> pathFor(const std::string& paperId) const;
    static std::string sidecarFor(const std::string& pdfPath);
    std::optional<nlohmann::json> sidecarAt(const std::string& pdfPath) const;
    void markSynced(const std::string& pdfPath, const std::string& paperId, const std::optional<std::string>& etag,
                    double mtime);
    bool hasUnsyncedEdits(const std::string& pdfPath) const;

    void startWatching();
    void fileTouched(const std::string& path);
    void settled(const std::string& path);
    void rescan();

    void ensureLocal(const std::string& paperId, const std::optional<std::string>& url,
                     const std::optional<std::string>& etag, FetchCompletion completion);
    void upload(const std::string& paperId, const std::string& url, UploadCompletion completion);

private:
    void onFolderEvents(const std::vector<FileEvent>& events);
    // The watcher's events and a timer's firing are ignored once the store is gone.
    std::weak_ptr<bool> token() const { return alive_; }

    Platform& platform_;
    std::uint64_t nextTimer_ = 0;
    // Account folders whose leftovers were removed: each once per process, before its first use,
    // so that no transfer of this process is in flight there.
    std::set<std::string> tidied_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace folvane
