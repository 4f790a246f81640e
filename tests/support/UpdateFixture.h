// Bundles, signing keys and update archives that the tests make themselves: a bundle folder with
// a program and data, signed with a key pair of the test's own, and zip archives written entry by
// entry (so that a test can also write the entries a good archive never holds).
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "platform/common/BundleSignature.h"
#include "platform/common/ZipArchives.h"

namespace folvane::testing {

// The build the tests' bundles are signed as: newer than any build of the program.
inline const SignedBuild kNewBuild{"9.9", "999912312359-0000000"};

struct SigningKeys {
    PublicKey publicKey{};
    SecretKey secretKey{};
    SigningKeys() { MakeSigningKeys(publicKey, secretKey); }
};

inline void WriteBundleFile(const std::string& path, const std::string& content, bool executable = false) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    std::filesystem::permissions(path, executable ? std::filesystem::perms(0755) : std::filesystem::perms(0644));
}

// A bundle at the path whose program is the script, with a data file; signed with the keys.
inline void MakeSignedBundle(const std::string& bundlePath, const std::string& programScript, const SigningKeys& keys,
                             const std::string& data = "data of the build", const SignedBuild& build = kNewBuild) {
    WriteBundleFile(bundlePath + "/" + bundle::kProgram, programScript, true);
    WriteBundleFile(bundlePath + "/share/folvane-library/build.txt", data);
    if (Done signedBundle = SignBundle(bundlePath, keys.secretKey, build); !signedBundle)
        throw std::runtime_error(signedBundle.error());
}

// One entry of a hand-written archive.
struct ArchiveEntry {
    enum Kind { File, Folder, Symlink } kind = File;
    std::string name;
    std::string content;  // a file's bytes, a link's target
    unsigned mode = 0644;
};

inline void WriteZip(const std::string& archivePath, const std::vector<ArchiveEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, archivePath.c_str());
    for (const auto& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_copy_pathname(entry, e.name.c_str());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
            case ArchiveEntry::File:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, la_int64_t(e.content.size()));
                break;
            case ArchiveEntry::Folder: archive_entry_set_filetype(entry, AE_IFDIR); break;
            case ArchiveEntry::Symlink:
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_copy_symlink(entry, e.content.c_str());
                break;
        }
        archive_write_header(a, entry);
        if (e.kind == ArchiveEntry::File) archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// Waits in real time (up to the limit) until the predicate holds, for what real processes do
// without a word to the program.
inline bool Eventually(const std::function<bool()>& predicate, double seconds = 15) {
    auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

}  // namespace folvane::testing
