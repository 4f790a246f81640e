// The page's PDF actions, file drags, files opened with the application and the "File" menu's
// library folder actions.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "base/Log.h"
#include "base/Paths.h"
#include "base/Text.h"
#include "base/Url.h"
#include "bridge/Catalogue.h"
#include "library/Bookmark.h"
#include "library/Files.h"

namespace folvane {

namespace fs = std::filesystem;

namespace {
constexpr const char* kPreview = "com.apple.Preview";
constexpr const char* kNoPdfViewer = "No PDF viewer other than Folvane Library is installed";
}  // namespace

void AppDelegate::fetchAndFollowUp(const std::string& action, const std::string& paperId,
                                   const std::optional<std::string>& url, const std::optional<std::string>& etag) {
    std::weak_ptr<bool> alive = alive_;
    library.store->ensureLocal(paperId, url, etag, [this, alive, action, paperId](Result<std::string> path) {
        if (alive.expired()) return;
        if (!path) {
            sendEvent({{field::Type, event::Error},
                       {field::Id, paperId},
                       {field::Message, path.error().empty() ? "Could not fetch the PDF" : path.error()}});
        } else if (action == action::OpenPdf) {
            if (openInPreview(path.value())) sendEvent({{field::Type, event::PdfOpened}, {field::Id, paperId}});
            else sendEvent({{field::Type, event::Error}, {field::Id, paperId}, {field::Message, kNoPdfViewer}});
        } else if (action == action::RevealPdf) {
            p_.workspace.activateFileViewerSelecting({path.value()});
        } else {
            sendEvent({{field::Type, event::PdfReady}, {field::Id, paperId}});
        }
    });
}

void AppDelegate::dragPdf(const Json& body, WebView* sender) {
    auto id = StringField(body, field::Id);
    if (!id) return;
    auto path = library.store->pathFor(*id);
    if (path && PathExists(*path)) beginFileDrag(*path, sender);
    else sendEvent({{field::Type, event::PdfNotReady}, {field::Id, *id}});
}

void AppDelegate::uploadFile(const Json& body) {
    auto id = StringField(body, field::Id);
    auto url = StringField(body, field::UploadUrl);
    if (!id || !url) return;
    Json token = body.contains(field::Token) ? body[field::Token] : Json("");
    std::weak_ptr<bool> alive = alive_;
    std::string paperId = *id;
    library.store->upload(paperId, *url,
                          [this, alive, paperId, token](bool ok, double mtime, std::optional<std::string> error) {
                              if (alive.expired()) return;
                              sendEvent({{field::Type, event::Uploaded},
                                         {field::Id, paperId},
                                         {field::Token, token},
                                         {field::Ok, ok},
                                         {field::Mtime, mtime},
                                         {field::Error, error.value_or("")}});
                          });
}

void AppDelegate::markSyncedAction(const Json& body) {
    auto id = StringField(body, field::Id);
    if (!id) return;
    auto path = library.store->pathFor(*id);
    if (!path) {
        SparLog("pdfs: refused a paper id that cannot name a file");
        sendEvent({{field::Type, event::Error}, {field::Id, *id}, {field::Message, kBadPaperId}});
        return;
    }
    double mtime = NumberField(body, field::Mtime).value_or(0);
    library.store->markSynced(*path, *id, StringField(body, field::Etag).value_or(""), mtime);
    if (library.store->hasUnsyncedEdits(*path) && CompletePdf(*path))
        sendEvent({{field::Type, event::PdfChanged},
                   {field::Id, *id},
                   {field::Mtime, MTime(*path)},
                   {field::Size, FileSize(*path)}});
}

void AppDelegate::inboxUpload(const Json& body) {
    auto token = StringField(body, field::Token);
    auto url = StringField(body, field::UploadUrl);
    if (!token || !url) return;
    auto it = library.dockDrops.find(*token);
    if (it == library.dockDrops.end()) return;
    std::string path = it->second;
    library.dockDrops.erase(it);
    std::string name = LastComponent(path);
    std::string tokenValue = *token;

    if (!IsTransferAddress(*url)) {
        SparLog("dock drop: upload %@", std::string("failed (0)"));
        sendEvent({{field::Type, event::InboxUploaded},
                   {field::Token, tokenValue},
                   {field::Ok, false},
                   {field::Name, name},
                   {field::Error, "The upload address is not a valid http or https address"}});
        return;
    }
    HttpRequest request;
    request.url = *url;
    request.method = "PUT";
    request.headers = {{"Content-Type", "application/pdf"}};
    request.timeout = kUploadTimeout;
    request.bodyFile = path;
    SparLog("dock drop: uploading %@", Outside(name));
    std::weak_ptr<bool> alive = alive_;
    MainQueue& main = p_.main;
    p_.http.start(request, [this, alive, &main, tokenValue, name](HttpResponse response) {
        bool ok = !response.error && response.status >= 200 && response.status <= 299;
        std::string error = response.error ? *response.error : ok ? "" : FormatLogMessage("HTTP %ld", response.status);
        long status = response.status;
        main.async([this, alive, tokenValue, name, ok, error, status] {
            if (alive.expired()) return;
            SparLog("dock drop: upload %@", ok ? std::string("done") : FormatLogMessage("failed (%ld)", status));
            sendEvent({{field::Type, event::InboxUploaded},
                       {field::Token, tokenValue},
                       {field::Ok, ok},
                       {field::Name, name},
                       {field::Error, error}});
        });
    });
}

// The PDF application is never this program: the file would come back as one opened with it and
// be uploaded again. Without another one nothing is opened.
bool AppDelegate::openInPreview(const std::string& path) {
    if (!p_.workspace.hasApplication(kPreview)) {
        SparLog("open: no PDF application for %@", Outside(LastComponent(path)));
        return false;
    }
    std::string name = LastComponent(path);
    std::weak_ptr<bool> alive = alive_;
    p_.workspace.openFilesWithApplication({path}, kPreview, [alive, name](int, std::optional<std::string> error) {
        if (!alive.expired() && error) SparLog("open: Preview refused %@: %@", Outside(name), Outside(*error));
    });
    return true;
}

void AppDelegate::beginFileDrag(const std::string& path, WebView* webView) {
    // Only an absolute path names one file whatever the program's working folder is.
    if (path.empty() || path.front() != '/' || !PathExists(path)) {
        SparLog("dragFile: no file at %@", Outside(path));
        return;
    }
    SparLog("dragFile: %@", Outside(LastComponent(path)));
    if (webView) p_.desktop.beginFileDrag(webView, path);
}

void AppDelegate::filesDropped(WebView& webView, const std::vector<std::string>& paths) {
    if (&webView == library.libWeb.get()) openURLs(paths);
}

void AppDelegate::openURLs(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (path.empty() || path.front() != '/' || !HasPdfExtension(path)) continue;
        std::string token = NewUuid();
        library.dockDrops[token] = path;
        std::string name = LastComponent(path);
        SparLog("dock drop: %@", Outside(name));
        sendEvent({{field::Type, event::DockDrop},
                   {field::Token, token},
                   {field::Name, name},
                   {field::Size, FileSize(path)}});
    }
    showLibraryWindow();
}

void AppDelegate::showLibraryFolder() { p_.workspace.activateFileViewerSelecting({LibraryFolder(p_)}); }

void AppDelegate::chooseLibraryFolder() {
    auto chosen = p_.app.chooseFolder(
        "Choose the folder your library's PDFs live in. To move an existing folder, move it in Finder, the app "
        "follows it.",
        "Use This Folder", LibraryFolder(p_));
    if (!chosen) return;
    if (auto bookmark = MakeFolderBookmark(*chosen)) p_.settings.setData(settings::LibraryFolderBookmark, *bookmark);
    if (library.store) library.store->startWatching();
    SparLog("folder: now %@", Outside(*chosen));
}

}  // namespace folvane
