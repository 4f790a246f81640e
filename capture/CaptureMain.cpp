#include "capture/CaptureMain.h"

#include <sys/stat.h>

#include <charconv>
#include <filesystem>

#include "base/Log.h"
#include "base/Text.h"
#include "capture/Capture.h"
#include "platform/common/AtomicFile.h"

namespace folvane {

namespace fs = std::filesystem;

namespace {

std::string cachesFolder(Platform& p) {
    std::error_code ec;
    fs::create_directories(p.folders.caches, ec);
    return p.folders.caches;
}

void removeFile(const std::string& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

std::string sixDecimals(double v) {
    char buf[400];
    auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 6);
    return std::string(buf, result.ptr);
}

int captureSelectionMode(Platform& p) {
    const std::string caches = cachesFolder(p);
    removeFile(caches + "/" + kSelectionFile);
    removeFile(caches + "/" + kScreenFile);
    const auto front = p.workspace.frontmostApplication();
    if (IsOwnApplication(p, front)) return 0;
    const std::string from = IdentifierForLog(front);

    // Where no attention point is known, no screen hint is made up: the application that shows
    // the panel then takes the screen of its own last window.
    if (auto point = KnownAttentionPoint(p)) {
        WriteFileAtomically(caches + "/" + kScreenFile, FormatScreenHint(*point));
        SparLog("capture: screen hint %@ from %@", StringFromPoint(*point), "attention");
    }

    if (auto text = CaptureSelection(p)) {
        WriteFileAtomically(caches + "/" + kSelectionFile, *text, AtomicWrite().withMode(0600));
        SparLog("capture: %lu chars from %@", Utf16Length(*text), from);
    }
    return 0;
}

int captureQuoteMode(Platform& p) {
    removeFile(cachesFolder(p) + "/" + kQuoteFile);
    const auto front = p.workspace.frontmostApplication();
    if (IsOwnApplication(p, front)) return 0;
    const std::string from = IdentifierForLog(front);

    if (auto text = CaptureSelection(p)) {
        WriteFileAtomically(cachesFolder(p) + "/" + kQuoteFile, *text);
        p.notifications.post(kQuoteNotification, std::nullopt);
        SparLog("quote: %lu chars from %@", Utf16Length(*text), from);
    } else {
        SparLog("quote: nothing selected in %@", from);
    }
    return 0;
}

}  // namespace

bool IsCaptureFlag(const std::string& argument) {
    return argument == "--capture-selection" || argument == "--capture-quote";
}

std::optional<RegularFileContent> TakeCaptureFile(const std::string& path, const char* area) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    RegularFileContent content = ReadRegularFile(path, kMaxPayloadBytes);
    const std::string name = fs::path(path).filename().string();
    if (!content.notRegular.empty()) SparLog("%@: %@ is %@ — not read", area, Outside(name), content.notRegular);
    else if (content.tooLarge)
        SparLog("%@: %@ holds more than %lu bytes — not read", area, Outside(name),
                static_cast<unsigned long>(kMaxPayloadBytes));
    removeFile(path);
    return content;
}

std::string FormatScreenHint(Point point) { return sixDecimals(point.x) + " " + sixDecimals(point.y); }

int RunCaptureProcess(Platform& p, const std::string& flag) {
    if (flag == "--capture-selection") return captureSelectionMode(p);
    if (flag == "--capture-quote") return captureQuoteMode(p);
    return 0;
}

}  // namespace folvane
