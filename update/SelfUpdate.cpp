// The self-update: the page names a zip archive holding a new bundle; it is downloaded into a
// working folder of its own, its signed manifest is checked (signature, a newer build, the free
// space) before anything is unpacked, only what the manifest lists is unpacked, the bundle is
// checked against the running bundle's signature, copied beside the running bundle and exchanged
// with it (the old one then goes to the trash), and started once this process has quit. Every
// failure removes the working folder.
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "app/AppDelegate.h"
#include "app/AppSettings.h"
#include "base/Log.h"
#include "base/Paths.h"
#include "base/Text.h"
#include "base/Url.h"
#include "bridge/Catalogue.h"
#include "platform/common/BundleSignature.h"
#include "platform/common/ChildProcess.h"
#include "update/BundleInstall.h"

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

// The most a signed manifest and its signature may hold when read from an archive.
constexpr std::size_t kManifestBytes = 16 << 20;
constexpr std::size_t kManifestSignatureBytes = 1024;

std::string NotSignedLikeThisOne(SignatureCode code) {
    return "the downloaded app is not signed like this one (code " + std::to_string(int(code)) + ")";
}

// The last top-level entry of the archive whose extension is exactly "app", in the archive's order.
std::optional<std::string> CandidateIn(const std::vector<std::string>& names) {
    std::optional<std::string> candidate;
    for (const auto& name : names) {
        const std::string top = name.substr(0, name.find('/'));
        if (fs::path(top).extension() == bundle::kExtension) candidate = top;
    }
    return candidate;
}

// Whether the file system holding the path has room for the bytes.
bool HasRoomFor(const std::string& path, std::int64_t bytes) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return true;  // unknown: the writes will tell
    return std::int64_t(st.f_bavail) * std::int64_t(st.f_frsize) >= bytes;
}

// What the archive may unpack: the candidate's signed manifest, read from the archive and checked
// against the running bundle's key, the running build and the free space before anything is
// written. The failure's message when it may unpack nothing.
Result<UnpackLimits> SignedLimits(Platform& p, const std::string& archive, const std::string& work) {
    auto names = p.archives.entryNames(archive);
    if (!names) return Failure(names.error());
    auto candidate = CandidateIn(names.value());
    if (!candidate) return Failure("the download held no app");
    auto key = ReadBundleKey(p.folders.bundle);
    if (!key) return Failure("could not read this app's own signature");
    auto manifest = p.archives.readEntry(archive, *candidate + "/" + bundle::kManifest, kManifestBytes);
    auto signature =
        p.archives.readEntry(archive, *candidate + "/" + bundle::kManifestSignature, kManifestSignatureBytes);
    if (!manifest || !signature) return Failure(NotSignedLikeThisOne(SignatureCode::Unsigned));
    SignedManifest signedManifest;
    if (SignatureCode code = ReadSignedManifest(*manifest, *signature, *key, signedManifest);
        code != SignatureCode::Valid)
        return Failure(NotSignedLikeThisOne(code));
    if (!IsNewerBuild(signedManifest.build.build, Build().build)) return Failure(kNotNewerUpdate);
    auto total = signedManifest.total();
    if (!total) return Failure(NotSignedLikeThisOne(SignatureCode::MalformedManifest));
    const std::int64_t needed = std::min(*total, std::numeric_limits<std::int64_t>::max() / 2) +
                                std::int64_t(manifest->size() + signature->size());
    const std::string bundleFolder = fs::path(p.folders.bundle).parent_path().string();
    if (!HasRoomFor(work, needed) || !HasRoomFor(bundleFolder, needed))
        return Failure("there is not enough free space for the update (" + std::to_string(needed / 1000000 + 1) +
                       " MB needed)");

    UnpackLimits limits;
    limits.root = *candidate;
    limits.sizes = {{"", 0},
                    {bundle::kManifest, std::int64_t(manifest->size())},
                    {bundle::kManifestSignature, std::int64_t(signature->size())}};
    for (const auto& [path, entry] : signedManifest.entries) limits.sizes[path] = entry.size;
    limits.unlistedRefusal = NotSignedLikeThisOne(SignatureCode::Added);
    return limits;
}

}  // namespace

void AppDelegate::updateProgress(const std::string& stage) {
    SparLog("update: %@", stage);
    sendEvent({{field::Type, event::UpdateProgress}, {field::Stage, stage}});
}

void AppDelegate::updateFailed(const std::string& message) {
    update.running = false;
    if (!update.workingFolder.empty()) {
        std::error_code ec;
        fs::remove_all(update.workingFolder, ec);
        update.workingFolder.clear();
    }
    releaseUpdateLocks();
    SparLog("update failed: %@", message);
    sendEvent({{field::Type, event::UpdateDone}, {field::Ok, false}, {field::Error, message}});
    p_.app.notifyUser("update", "The update was not installed", message);
}

void AppDelegate::releaseUpdateLocks() {
    update.workingFolderLock.reset();
    update.bundleLock.reset();
}

void AppDelegate::updateFrom(const std::string& url) {
    if (update.running) {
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

    // Another process that updates the same bundle holds its folder.
    update.bundleLock = LockBundleFolder(bundlePath);
    if (!update.bundleLock) return updateFailed("an update is already running");

    update.running = true;
    // The working folder is held from its making, so that no start of another process removes it.
    update.workingFolder = (fs::path(p_.folders.temp) / (kWorkingFolderPrefix + NewUuid())).string();
    std::error_code made;
    fs::create_directories(update.workingFolder, made);
    update.workingFolderLock = LockFolder(update.workingFolder);
    updateProgress("downloading");
    HttpRequest request;
    request.url = url;
    request.downloadDir = p_.folders.temp;
    std::weak_ptr<bool> alive = alive_;
    // On the transfer's thread: the archive is moved, its manifest checked and what it lists
    // unpacked there, and every report hops to the main thread.
    p_.http.start(request, [this, alive, p = &p_, work = fs::path(update.workingFolder)](HttpResponse response) {
        auto onMain = [alive, p](std::function<void()> task) {
            p->main.async([alive, task = std::move(task)] {
                if (!alive.expired()) task();
            });
        };
        if (response.error || response.status != 200 || response.file.empty()) {
            std::error_code ec;
            if (!response.file.empty()) fs::remove(response.file, ec);
            std::string message =
                response.error ? *response.error : "download failed (HTTP " + std::to_string(response.status) + ")";
            return onMain([this, message] { updateFailed(message); });
        }
        const fs::path archive = work / "app.zip";
        std::error_code ec;
        fs::create_directories(work, ec);
        fs::rename(response.file, archive, ec);
        if (ec) fs::remove(response.file, ec);
        onMain([this] { updateProgress("unpacking"); });
        auto limits = SignedLimits(*p, archive.string(), work.string());
        if (!limits) return onMain([this, why = limits.error()] { updateFailed(why); });
        Done unpacked = p->archives.unpackZip(archive.string(), work.string(), &limits.value());
        if (!unpacked) return onMain([this, why = unpacked.error()] { updateFailed(why); });
        onMain([this, candidate = (work / limits.value().root).string()] {
            installUpdate(PathExists(candidate) ? Result<std::string>(candidate) : Failure("the download held no app"));
        });
    });
}

Done AppDelegate::bundleSatisfiesOurRequirement(const std::string& bundlePath) {
    return p_.codeSigning.satisfiesOurRequirement(bundlePath);
}

void AppDelegate::installUpdate(const Result<std::string>& candidate) {
    if (!candidate) return updateFailed(candidate.error());
    updateProgress("checking signature");
    if (Done signedLikeUs = bundleSatisfiesOurRequirement(candidate.value()); !signedLikeUs)
        return updateFailed(signedLikeUs.error());

    updateProgress("installing");
    // The copy beside the running bundle is made off the main thread; the exchange, which is one
    // step, and the trash come back here.
    std::weak_ptr<bool> alive = alive_;
    p_.background.async([this, alive, p = &p_, candidate = candidate.value(), bundlePath = p_.folders.bundle] {
        Done staged = StageBundle(candidate, bundlePath);
        p->main.async([this, alive, staged] {
            if (!alive.expired()) swapInUpdate(staged);
        });
    });
}

void AppDelegate::swapInUpdate(const Done& staged) {
    if (!staged)
        return updateFailed("could not install the new app: " + (staged.error().empty() ? "?" : staged.error()));
    const std::string bundlePath = p_.folders.bundle;
    if (Done swapped = SwapInStagedBundle(bundlePath, p_.trash); !swapped) return updateFailed(swapped.error());
    std::error_code ec;
    fs::remove_all(update.workingFolder, ec);
    update.workingFolder.clear();
    releaseUpdateLocks();
    sendEvent({{field::Type, event::UpdateDone}, {field::Ok, true}});
    SparLog("update: installed, relaunching");
    p_.app.notifyUser("update", "Folvane Library was updated", "The new version starts in a moment.");

    ChildProcess::Options relaunch;
    relaunch.executable = "/bin/sh";
    relaunch.arguments = {"-c", kRelaunchScript, "sh", (fs::path(bundlePath) / bundle::kProgram).string()};
    (void)ChildProcess::startDetached(relaunch);  // the update is in place: the next start runs it
    p_.main.after(kQuitDelay, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired()) p_.app.terminate();
    });
}

}  // namespace folvane
