// The self-update: the page names a zip archive holding a new bundle; it is downloaded, unpacked
// into a working folder of its own, checked against the running bundle's signature, put in the
// running bundle's place (the old one goes to the trash, and comes back should the install fail),
// and started once this process has quit.
#include <unistd.h>

#include <filesystem>

#include "app/AppDelegate.h"
#include "app/Log.h"
#include "app/Text.h"
#include "app/Url.h"
#include "bridge/Catalogue.h"
#include "platform/common/BundleSignature.h"
#include "platform/common/ChildProcess.h"
#include "update/MoveItem.h"

namespace fs = std::filesystem;

namespace folvane {

namespace {

constexpr double kQuitDelay = 0.5;
// The relaunch waits for this process to be gone, then starts the bundle's program given as its
// one argument: no character of the path reaches the script's text.
constexpr const char* kRelaunchScript = "sleep 1.5 && exec \"$1\"";

bool IsAddress(const std::string& url) {
    if (!ParseUrl(url)) return false;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

// The last top-level entry whose extension is exactly "app", in listing order.
std::optional<std::string> CandidateIn(const fs::path& folder) {
    std::optional<std::string> candidate;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == bundle::kExtension) candidate = it->path().string();
    return candidate;
}

}  // namespace

void AppDelegate::updateProgress(const std::string& stage) {
    SparLog("update: %@", stage);
    sendEvent({{field::Type, event::UpdateProgress}, {field::Stage, stage}});
}

void AppDelegate::updateFailed(const std::string& message) {
    updateRunning = false;
    SparLog("update failed: %@", message);
    sendEvent({{field::Type, event::UpdateDone}, {field::Ok, false}, {field::Error, message}});
    p_.app.notifyUser("update", "The update was not installed", message);
}

void AppDelegate::updateFrom(const std::string& url) {
    if (updateRunning) {
        // One update at a time: a second one would race the first for the bundle's place.
        const std::string message = "an update is already running";
        SparLog("update failed: %@", message);
        sendEvent({{field::Type, event::UpdateDone}, {field::Ok, false}, {field::Error, message}});
        return;
    }
    if (!IsAddress(url)) return updateFailed("no download address");
    const std::string bundlePath = p_.folders.bundle;
    if (bundlePath.find("/AppTranslocation/") != std::string::npos)
        return updateFailed("Move Folvane Library into your Applications folder first, then update.");
    if (::access(fs::path(bundlePath).parent_path().c_str(), W_OK) != 0)
        return updateFailed("This app's folder is not writable. Move it to your Applications folder and try again.");

    updateRunning = true;
    updateProgress("downloading");
    HttpRequest request;
    request.url = url;
    request.downloadDir = p_.folders.temp;
    std::weak_ptr<bool> alive = alive_;
    // On the transfer's thread: the archive is moved, unpacked and listed there, and every
    // report hops to the main thread.
    p_.http.start(request, [this, alive, p = &p_, temp = p_.folders.temp](HttpResponse response) {
        auto onMain = [alive, p](std::function<void()> task) {
            p->main.async([alive, task = std::move(task)] {
                if (!alive.expired()) task();
            });
        };
        if (response.error || response.status != 200 || response.file.empty()) {
            std::error_code ec;
            if (!response.file.empty()) fs::remove(response.file, ec);
            std::string message = response.error ? *response.error
                                                 : "download failed (HTTP " + std::to_string(response.status) + ")";
            return onMain([this, message] { updateFailed(message); });
        }
        const fs::path work = fs::path(temp) / ("folvane-library-update-" + NewUuid());
        const fs::path archive = work / "app.zip";
        std::error_code ec;
        fs::create_directories(work, ec);
        fs::rename(response.file, archive, ec);
        onMain([this] { updateProgress("unpacking"); });
        UnpackResult unpacked = p->archives.unpackZip(archive.string(), work.string());
        if (!unpacked.started) return onMain([this] { updateFailed("could not unpack the download"); });
        if (unpacked.refused) return onMain([this, why = *unpacked.refused] { updateFailed(why); });
        onMain([this, candidate = CandidateIn(work), work = work.string()] { installUpdate(candidate, work); });
    });
}

bool AppDelegate::bundleSatisfiesOurRequirement(const std::string& bundlePath, std::string& error) {
    return p_.codeSigning.satisfiesOurRequirement(bundlePath, error);
}

void AppDelegate::installUpdate(const std::optional<std::string>& candidate, const std::string& workingFolder) {
    if (!candidate) return updateFailed("the download held no app");
    updateProgress("checking signature");
    std::string error;
    if (!bundleSatisfiesOurRequirement(*candidate, error)) return updateFailed(error);

    updateProgress("installing");
    const std::string bundlePath = p_.folders.bundle;
    TrashResult trashed = p_.trash.moveToTrash(bundlePath);
    if (trashed.error)
        return updateFailed("could not move the old app aside: " + (trashed.error->empty() ? "?" : *trashed.error));
    if (auto failure = MoveItem(*candidate, bundlePath)) {
        if (trashed.trashedPath) p_.trash.putBack(*trashed.trashedPath, bundlePath);
        return updateFailed("could not install the new app: " + (failure->empty() ? "?" : *failure));
    }
    if (trashed.trashedPath) p_.trash.erase(*trashed.trashedPath);
    std::error_code ec;
    fs::remove_all(workingFolder, ec);
    sendEvent({{field::Type, event::UpdateDone}, {field::Ok, true}});
    SparLog("update: installed, relaunching");
    p_.app.notifyUser("update", "Folvane Library was updated", "The new version starts in a moment.");

    ChildProcess::Options relaunch;
    relaunch.executable = "/bin/sh";
    relaunch.arguments = {"-c", kRelaunchScript, "sh", (fs::path(bundlePath) / bundle::kProgram).string()};
    std::string ignored;
    ChildProcess::startDetached(relaunch, ignored);
    p_.main.after(kQuitDelay, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) p_.app.terminate();
    });
}

}  // namespace folvane
