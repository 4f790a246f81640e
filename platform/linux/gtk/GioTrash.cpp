#include "platform/linux/gtk/GioTrash.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/linux/gtk/GRef.h"

namespace fs = std::filesystem;

namespace folvane::platform_linux {

namespace {

// The trash folders an item at the path may go to.
std::vector<fs::path> TrashFolders(const fs::path& item) {
    std::vector<fs::path> folders{fs::path(g_get_user_data_dir()) / "Trash"};
    struct stat st {};
    fs::path top = item.parent_path();
    if (::stat(top.c_str(), &st) != 0) return folders;
    const dev_t device = st.st_dev;
    while (top.has_parent_path() && top != top.parent_path()) {
        struct stat up {};
        if (::stat(top.parent_path().c_str(), &up) != 0 || up.st_dev != device) break;
        top = top.parent_path();
    }
    const std::string uid = std::to_string(::getuid());
    folders.push_back(top / ".Trash" / uid);
    folders.push_back(top / (".Trash-" + uid));
    return folders;
}

std::set<fs::path> TrashedItems(const std::vector<fs::path>& folders) {
    std::set<fs::path> items;
    std::error_code ec;
    for (const auto& folder : folders)
        for (fs::directory_iterator it(folder / "files", ec), end; !ec && it != end; it.increment(ec))
            items.insert(it->path());
    return items;
}

// The trashed item's record: <trash>/info/<name>.trashinfo.
fs::path InfoFile(const fs::path& trashed) {
    return trashed.parent_path().parent_path() / "info" / (trashed.filename().string() + ".trashinfo");
}

// The original path its record names (absolute, or relative to the file system's top).
std::string RecordedPath(const fs::path& trashed) {
    std::ifstream in(InfoFile(trashed));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("Path=", 0) != 0) continue;
        GStr path(g_uri_unescape_string(line.c_str() + 5, nullptr));
        return path.str();
    }
    return "";
}

bool Names(const std::string& recorded, const std::string& original) {
    if (recorded.empty()) return false;
    if (recorded[0] == '/') return recorded == original;
    return original.size() > recorded.size() &&
           original.compare(original.size() - recorded.size(), recorded.size(), recorded) == 0 &&
           original[original.size() - recorded.size() - 1] == '/';
}

}  // namespace

Result<std::optional<std::string>> GioTrash::moveToTrash(const std::string& path) {
    const auto folders = TrashFolders(path);
    const auto before = TrashedItems(folders);
    GRef<GFile> file = GRef<GFile>::adopt(g_file_new_for_path(path.c_str()));
    GErrorHolder error;
    if (!g_file_trash(file.get(), nullptr, error.out())) {
        std::string message = error.message();
        return Failure(message.empty() ? "?" : message);
    }
    std::optional<std::string> trashedPath;
    std::vector<fs::path> added;
    for (const auto& item : TrashedItems(folders))
        if (!before.count(item)) added.push_back(item);
    for (const auto& item : added)
        if (Names(RecordedPath(item), path)) trashedPath = item.string();
    if (!trashedPath && added.size() == 1) trashedPath = added[0].string();
    return trashedPath;
}

bool GioTrash::putBack(const std::string& trashedPath, const std::string& originalPath) {
    std::error_code ec;
    fs::rename(trashedPath, originalPath, ec);
    if (ec) return false;
    fs::remove(InfoFile(trashedPath), ec);
    return true;
}

void GioTrash::erase(const std::string& trashedPath) {
    std::error_code ec;
    fs::remove_all(trashedPath, ec);
    fs::remove(InfoFile(trashedPath), ec);
}

}  // namespace folvane::platform_linux
