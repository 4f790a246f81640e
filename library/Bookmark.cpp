#include "library/Bookmark.h"

#include <dirent.h>
#include <sys/stat.h>

#include <deque>

namespace folvane {

namespace {

// Enough for a home folder's usual depth and breadth; a folder moved further away is not followed.
constexpr std::size_t kMaxFoldersSearched = 20000;
constexpr int kMaxDepth = 8;

bool isFolder(const std::string& path, struct stat& st) {
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Breadth first under root, on root's device only, without following symbolic links.
std::optional<std::string> findByIdentity(const std::string& root, dev_t dev, ino_t ino) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != dev) return std::nullopt;
    std::deque<std::pair<std::string, int>> pending{{root, 0}};
    std::size_t searched = 0;
    while (!pending.empty() && searched < kMaxFoldersSearched) {
        auto [folder, depth] = pending.front();
        pending.pop_front();
        ++searched;
        DIR* dir = ::opendir(folder.c_str());
        if (!dir) continue;
        while (dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
            std::string child = folder + "/" + name;
            struct stat cs {};
            if (::lstat(child.c_str(), &cs) != 0 || !S_ISDIR(cs.st_mode) || cs.st_dev != dev) continue;
            if (cs.st_ino == ino) {
                ::closedir(dir);
                return child;
            }
            if (depth + 1 < kMaxDepth) pending.emplace_back(child, depth + 1);
        }
        ::closedir(dir);
    }
    return std::nullopt;
}

}  // namespace

std::optional<Bytes> MakeFolderBookmark(const std::string& path) {
    struct stat st {};
    if (path.empty() || path.front() != '/' || !isFolder(path, st)) return std::nullopt;
    Json record = {{"path", path}, {"dev", std::uint64_t(st.st_dev)}, {"ino", std::uint64_t(st.st_ino)}};
    std::string text = record.dump();
    return Bytes(text.begin(), text.end());
}

std::optional<ResolvedBookmark> ResolveFolderBookmark(const Bytes& bookmark, const std::string& home) {
    Json record = Json::parse(bookmark.begin(), bookmark.end(), nullptr, false);
    if (!record.is_object() || !record.contains("path") || !record["path"].is_string() || !record.contains("dev") ||
        !record["dev"].is_number_unsigned() || !record.contains("ino") || !record["ino"].is_number_unsigned())
        return std::nullopt;
    std::string path = record["path"].get<std::string>();
    auto dev = dev_t(record["dev"].get<std::uint64_t>());
    auto ino = ino_t(record["ino"].get<std::uint64_t>());
    if (path.empty() || path.front() != '/') return std::nullopt;

    struct stat st {};
    bool there = isFolder(path, st);
    if (there && st.st_dev == dev && st.st_ino == ino) return ResolvedBookmark{path, false};
    if (auto found = findByIdentity(home, dev, ino)) return ResolvedBookmark{*found, true};
    if (there) return ResolvedBookmark{path, true};
    return std::nullopt;
}

}  // namespace folvane
