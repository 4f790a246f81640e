#include "platform/common/ZipArchives.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <vector>

namespace fs = std::filesystem;

namespace folvane {

namespace {

struct ReadArchive {
    archive* a = archive_read_new();
    ~ReadArchive() { archive_read_free(a); }
};
struct WriteArchive {
    archive* a;
    explicit WriteArchive(archive* created) : a(created) {}
    ~WriteArchive() { archive_write_free(a); }
};

bool OpenZip(ReadArchive& r, const std::string& path) {
    if (!r.a) return false;
    archive_read_support_format_zip(r.a);
    return archive_read_open_filename(r.a, path.c_str(), 1 << 16) == ARCHIVE_OK;
}

// The components of a relative name, without "" and "."; none when it has a ".." or is absolute.
std::optional<std::vector<std::string>> Components(const std::string& name) {
    if (name.empty() || name[0] == '/') return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t slash = name.find('/', start);
        if (slash == std::string::npos) slash = name.size();
        std::string part = name.substr(start, slash - start);
        if (part == "..") return std::nullopt;
        if (!part.empty() && part != ".") parts.push_back(part);
        start = slash + 1;
    }
    return parts;
}

// A name as it may appear in a message: printable, and not too long.
std::string Shown(const std::string& name) {
    std::string out;
    for (unsigned char c : name) out.push_back(c < 0x20 || c == 0x7f ? '?' : char(c));
    if (out.size() > 120) out = out.substr(0, 120) + "…";
    return out;
}

std::string TooLarge(const std::string& name) {
    return "the download holds an entry larger than its signed size (\"" + Shown(name) + "\")";
}

// Why the entry is refused, none when it stays inside.
std::optional<std::string> CheckEntry(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    std::string n = name ? name : "";
    if (!EntryNameStaysInside(n)) return "the download holds an entry outside its folder (\"" + Shown(n) + "\")";
    if (const char* hard = archive_entry_hardlink(entry); hard && !EntryNameStaysInside(hard))
        return "the download holds a link that leads out of its folder (\"" + Shown(n) + "\")";
    if (archive_entry_filetype(entry) == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        if (!target || !LinkTargetStaysInside(n, target))
            return "the download holds a link that leads out of its folder (\"" + Shown(n) + "\")";
    }
    return std::nullopt;
}

// The entry's name without "." parts or a trailing "/"; none when it leaves its folder.
std::optional<std::string> Normalized(archive_entry* entry) {
    const char* name = archive_entry_pathname(entry);
    auto parts = Components(name ? name : "");
    if (!parts) return std::nullopt;
    std::string out;
    for (const auto& part : *parts) out += (out.empty() ? "" : "/") + part;
    return out;
}

// Where the limits place the entry: skipped (outside their root), its most bytes, or a refusal.
struct Allowance {
    bool skip = false;
    std::int64_t most = -1;  // -1: no bound
    std::optional<std::string> refused;
};

Allowance Allowed(archive_entry* entry, const UnpackLimits* limits, std::set<std::string>& seen) {
    if (!limits) return {};
    const std::string name = Normalized(entry).value_or("");
    const std::string& root = limits->root;
    if (name != root && name.rfind(root + "/", 0) != 0) return {true, -1, std::nullopt};
    const std::string inside = name == root ? "" : name.substr(root.size() + 1);
    auto listed = limits->sizes.find(inside);
    if (listed == limits->sizes.end()) return {false, 0, limits->unlistedRefusal};
    if (!seen.insert(name).second) return {false, 0, "the download holds an entry twice (\"" + Shown(name) + "\")"};
    if (archive_entry_filetype(entry) != AE_IFREG) return {false, -1, std::nullopt};  // no bytes of their own
    if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > listed->second)
        return {false, 0, TooLarge(name)};
    return {false, listed->second, std::nullopt};
}

}  // namespace

bool EntryNameStaysInside(const std::string& name) { return Components(name).has_value(); }

bool LinkTargetStaysInside(const std::string& entryName, const std::string& target) {
    auto base = Components(entryName);
    if (!base || base->empty() || target.empty() || target[0] == '/') return false;
    base->pop_back();  // the link's own folder
    std::size_t start = 0;
    while (start <= target.size()) {
        std::size_t slash = target.find('/', start);
        if (slash == std::string::npos) slash = target.size();
        std::string part = target.substr(start, slash - start);
        if (part == "..") {
            if (base->empty()) return false;
            base->pop_back();
        } else if (!part.empty() && part != ".") {
            base->push_back(part);
        }
        start = slash + 1;
    }
    return true;
}

Done ZipArchives::unpackZip(const std::string& archivePath, const std::string& folder, const UnpackLimits* limits) {
    // First every name (and what the limits allow), before anything is written. A damaged archive
    // is unpacked as far as it reads; what is missing shows when the bundle is looked for.
    {
        ReadArchive r;
        if (!r.a) return Failure(kUnpackCouldNotRun);
        if (!OpenZip(r, archivePath)) return Done();
        archive_entry* entry = nullptr;
        std::set<std::string> seen;
        while (archive_read_next_header(r.a, &entry) == ARCHIVE_OK) {
            auto refused = CheckEntry(entry);
            if (!refused) refused = Allowed(entry, limits, seen).refused;
            if (refused) return Failure(*refused);
        }
    }

    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);  // a prefix without links of its own
    if (ec) return Failure(kUnpackCouldNotRun);
    ReadArchive r;
    WriteArchive w(archive_write_disk_new());
    if (!r.a || !w.a) return Failure(kUnpackCouldNotRun);
    archive_write_disk_set_options(
        w.a, ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    if (!OpenZip(r, archivePath)) return Done();
    archive_entry* entry = nullptr;
    std::set<std::string> seen;
    for (;;) {
        int rc = archive_read_next_header(r.a, &entry);
        if (rc == ARCHIVE_EOF || rc == ARCHIVE_FATAL) break;
        if (rc < ARCHIVE_WARN) continue;
        // The archive may have changed under us since the names were read.
        Allowance allowed = Allowed(entry, limits, seen);
        auto refused = CheckEntry(entry);
        if (!refused) refused = allowed.refused;
        if (refused) return Failure(*refused);
        if (allowed.skip) continue;
        const std::string name = Normalized(entry).value_or("");
        archive_entry_set_pathname(entry, (root / archive_entry_pathname(entry)).c_str());
        if (const char* hard = archive_entry_hardlink(entry)) archive_entry_set_hardlink(entry, (root / hard).c_str());
        // The data is written as it is read; an entry that holds more than allowed stops there.
        if (archive_write_header(w.a, entry) >= ARCHIVE_WARN) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            while (archive_read_data_block(r.a, &block, &size, &offset) == ARCHIVE_OK) {
                if (allowed.most >= 0 && offset + la_int64_t(size) > allowed.most) {
                    archive_write_finish_entry(w.a);
                    archive_write_close(w.a);
                    return Failure(TooLarge(name));
                }
                if (archive_write_data_block(w.a, block, size, offset) < ARCHIVE_WARN) break;
            }
        }
        archive_write_finish_entry(w.a);
    }
    archive_write_close(w.a);
    return Done();
}

Result<std::vector<std::string>> ZipArchives::entryNames(const std::string& archivePath) {
    std::vector<std::string> names;
    ReadArchive r;
    if (!OpenZip(r, archivePath)) return names;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(r.a, &entry) == ARCHIVE_OK) {
        if (auto refused = CheckEntry(entry)) return Failure(*refused);
        names.push_back(Normalized(entry).value_or(""));
    }
    return names;
}

std::optional<std::string> ZipArchives::readEntry(const std::string& archivePath, const std::string& name,
                                                  std::size_t maxBytes) {
    ReadArchive r;
    if (!OpenZip(r, archivePath)) return std::nullopt;
    archive_entry* entry = nullptr;
    while (archive_read_next_header(r.a, &entry) == ARCHIVE_OK) {
        if (Normalized(entry) != name) continue;
        if (archive_entry_filetype(entry) != AE_IFREG) return std::nullopt;
        std::string bytes;
        char buffer[16384];
        for (;;) {
            la_ssize_t n = archive_read_data(r.a, buffer, sizeof buffer);
            if (n < 0) return std::nullopt;
            if (n == 0) return bytes;
            if (bytes.size() + std::size_t(n) > maxBytes) return std::nullopt;
            bytes.append(buffer, std::size_t(n));
        }
    }
    return std::nullopt;
}

Done ZipFolder(const std::string& folder, const std::string& archivePath) {
    const fs::path root(folder);
    const std::string top = root.filename().string();
    WriteArchive w(archive_write_new());
    if (!w.a) return Failure("the archive library could not start");
    archive_write_set_format_zip(w.a);
    if (archive_write_open_filename(w.a, archivePath.c_str()) != ARCHIVE_OK)
        return Failure(std::string("could not create the archive: ") + archive_error_string(w.a));

    std::vector<fs::path> paths{root};
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        paths.push_back(it->path());
    if (ec) return Failure("could not read " + folder + ": " + ec.message());

    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), archive_entry_free);
    for (const fs::path& path : paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return Failure("could not read " + path.string());
        const std::string relative = path == root ? "" : path.lexically_relative(root).generic_string();
        archive_entry_clear(entry.get());
        archive_entry_copy_pathname(entry.get(), relative.empty() ? top.c_str() : (top + "/" + relative).c_str());
        archive_entry_set_perm(entry.get(), st.st_mode & 07777);
        archive_entry_set_mtime(entry.get(), st.st_mtime, 0);
        if (S_ISDIR(st.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFDIR);
        } else if (S_ISLNK(st.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_copy_symlink(entry.get(), fs::read_symlink(path).c_str());
        } else if (S_ISREG(st.st_mode)) {
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            archive_entry_set_size(entry.get(), st.st_size);
        } else {
            continue;
        }
        if (archive_write_header(w.a, entry.get()) != ARCHIVE_OK)
            return Failure(std::string("could not write the archive: ") + archive_error_string(w.a));
        if (S_ISREG(st.st_mode)) {
            std::ifstream in(path, std::ios::binary);
            char buffer[65536];
            while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
                if (archive_write_data(w.a, buffer, std::size_t(in.gcount())) < 0)
                    return Failure(std::string("could not write the archive: ") + archive_error_string(w.a));
            }
        }
    }
    if (archive_write_close(w.a) != ARCHIVE_OK)
        return Failure(std::string("could not finish the archive: ") + archive_error_string(w.a));
    return Done();
}

}  // namespace folvane
