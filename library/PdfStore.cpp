#include "library/PdfStore.h"

#include <sys/stat.h>

#include <filesystem>

#include "app/Log.h"

namespace folvane {

namespace fs = std::filesystem;

std::string LibraryFolder(Platform& platform) {
    std::string folder = platform.folders.documents + "/Folvane Library";
    std::error_code ec;
    fs::create_directories(folder, ec);
    return folder;
}

PdfStore::PdfStore(Platform& platform) : platform_(platform) {}
PdfStore::~PdfStore() { *alive_ = false; }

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

std::string PdfStore::folder() const { return LibraryFolder(platform_) + "/" + account.value_or(""); }

void PdfStore::setAccount(const std::optional<std::string>& name) {
    std::string sanitized = SanitizeAccount(name.value_or(""));
    if (account && *account == sanitized) return;
    account = sanitized;
    std::error_code ec;
    fs::create_directories(folder(), ec);
    startWatching();
    SparLog("pdfs: folder %@", folder());
}

std::string PdfStore::pathFor(const std::string& paperId) const {
    std::string name = paperId;
    for (char& c : name)
        if (c == '/') c = '_';
    return folder() + "/" + name + ".pdf";
}

std::string PdfStore::sidecarFor(const std::string& pdfPath) {
    fs::path p(pdfPath);
    return (p.parent_path() / ("." + p.filename().string() + ".synced")).string();
}

std::optional<nlohmann::json> PdfStore::sidecarAt(const std::string&) const { return std::nullopt; }
void PdfStore::markSynced(const std::string&, const std::string&, const std::optional<std::string>&, double) {}
bool PdfStore::hasUnsyncedEdits(const std::string&) const { return false; }
void PdfStore::startWatching() {}
void PdfStore::fileTouched(const std::string&) {}
void PdfStore::settled(const std::string&) {}
void PdfStore::rescan() {}
void PdfStore::ensureLocal(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
                           FetchCompletion completion) {
    completion(std::nullopt, std::string("No PDF to fetch"));
}
void PdfStore::upload(const std::string&, const std::string&, UploadCompletion completion) {
    completion(false, 0, std::string("No local file"));
}

double MTime(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return double(st.st_mtim.tv_sec) + double(st.st_mtim.tv_nsec) / 1e9;
}

std::int64_t FileSize(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return std::int64_t(st.st_size);
}

bool CompletePdf(const std::string&) { return false; }

}  // namespace folvane
