#include "platform/sim/SimTrash.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace folvane::sim {

Result<std::optional<std::string>> SimTrash::moveToTrash(const std::string& path) {
    if (refusal) return Failure(*refusal);
    std::error_code ec;
    fs::create_directories(folder_, ec);
    const fs::path to = fs::path(folder_) / (std::to_string(++serial_) + "-" + fs::path(path).filename().string());
    fs::rename(path, to, ec);
    if (ec) return Failure(ec.message());
    trashedOriginals.push_back(path);
    if (afterTrash) afterTrash();
    if (hidesWhereItWent) return std::optional<std::string>();
    return std::optional(to.string());
}

bool SimTrash::putBack(const std::string& trashedPath, const std::string& originalPath) {
    std::error_code ec;
    fs::rename(trashedPath, originalPath, ec);
    return !ec;
}

void SimTrash::erase(const std::string& trashedPath) {
    std::error_code ec;
    fs::remove_all(trashedPath, ec);
}

std::vector<std::string> SimTrash::items() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec))
        out.push_back(it->path().string());
    return out;
}

}  // namespace folvane::sim
