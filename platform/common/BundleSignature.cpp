#include "platform/common/BundleSignature.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "base/UniqueFd.h"

namespace fs = std::filesystem;

namespace folvane {

namespace {

constexpr const char* kFormat = "folvane-bundle-1";

struct Entry {
    std::string kind;  // "dir", "file", "link"
    bool executable = false;
    std::int64_t size = -1;  // files
    std::string sha256;      // files
    std::string target;      // links
};

bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::optional<std::string> ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool WriteWhole(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return bool(out.flush());
}

std::optional<std::string> FileSha256(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    unsigned char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buffer, std::size_t(n));
    }
    fd.reset();
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return KeyToHex(digest, sizeof digest);
}

bool IsSignatureFile(const std::string& relative) {
    return relative == bundle::kManifest || relative == bundle::kManifestSignature;
}

// Whether the link, resolved on disk (through any links it meets), stays inside the root.
bool LinkStaysInside(const fs::path& root, const fs::path& link, const std::string& target) {
    if (target.empty() || target[0] == '/') return false;
    std::error_code ec;
    fs::path realRoot = fs::canonical(root, ec);
    if (ec) return false;
    fs::path resolved = fs::weakly_canonical(link.parent_path() / target, ec);
    if (ec) return false;
    auto r = realRoot.begin();
    auto p = resolved.begin();
    for (; r != realRoot.end(); ++r, ++p)
        if (p == resolved.end() || *p != *r) return false;
    return true;
}

// Every entry of the bundle but the manifest and its signature, by path relative to the root.
// Answers a code other than Valid when the bundle holds what cannot be signed or read.
SignatureCode ListBundle(const fs::path& root, std::map<std::string, Entry>& entries) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
    if (ec) return SignatureCode::Unreadable;
    for (; it != end; it.increment(ec)) {
        if (ec) return SignatureCode::Unreadable;
        const fs::path path = it->path();
        const std::string relative = path.lexically_relative(root).generic_string();
        if (IsSignatureFile(relative)) continue;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return SignatureCode::Unreadable;
        Entry e;
        if (S_ISDIR(st.st_mode)) {
            e.kind = "dir";
        } else if (S_ISREG(st.st_mode)) {
            e.kind = "file";
            e.executable = (st.st_mode & S_IXUSR) != 0;
            e.size = std::int64_t(st.st_size);
            auto digest = FileSha256(path);
            if (!digest) return SignatureCode::Unreadable;
            e.sha256 = *digest;
        } else if (S_ISLNK(st.st_mode)) {
            e.kind = "link";
            e.target = fs::read_symlink(path, ec).string();
            if (ec) return SignatureCode::Unreadable;
            if (!LinkStaysInside(root, path, e.target)) return SignatureCode::LinkLeadsOut;
        } else {
            return SignatureCode::UnsupportedEntry;
        }
        entries[relative] = std::move(e);
    }
    return SignatureCode::Valid;
}

std::string ManifestText(const std::map<std::string, Entry>& entries, const SignedBuild& build) {
    Json list = Json::array();
    for (const auto& [path, e] : entries) {
        Json j{{"path", path}, {"kind", e.kind}};
        if (e.kind == "file") {
            j["sha256"] = e.sha256;
            j["executable"] = e.executable;
            j["size"] = e.size;
        }
        if (e.kind == "link") j["target"] = e.target;
        list.push_back(std::move(j));
    }
    // The format's name stays: programs before the build was signed read these manifests too.
    return Json{{"format", kFormat}, {"version", build.version}, {"build", build.build}, {"entries", list}}.dump(1) +
           "\n";
}

std::optional<std::map<std::string, Entry>> ParseManifest(const std::string& text, SignedBuild* build = nullptr) {
    Json j = Json::parse(text, nullptr, false);
    if (!j.is_object() || j.value("format", "") != kFormat || !j.contains("entries") || !j["entries"].is_array())
        return std::nullopt;
    if (build) {
        auto field = [&](const char* name) {
            return j.contains(name) && j[name].is_string() ? j[name].get<std::string>() : "";
        };
        *build = {field("version"), field("build")};
    }
    std::map<std::string, Entry> entries;
    for (const Json& item : j["entries"]) {
        if (!item.is_object() || !item.contains("path") || !item["path"].is_string()) return std::nullopt;
        Entry e;
        e.kind = item.value("kind", "");
        if (e.kind == "file") {
            e.sha256 = item.value("sha256", "");
            e.executable = item.value("executable", false);
            if (item.contains("size") && item["size"].is_number_integer() && item["size"].get<std::int64_t>() >= 0)
                e.size = item["size"].get<std::int64_t>();
        } else if (e.kind == "link") {
            e.target = item.value("target", "");
        } else if (e.kind != "dir") {
            return std::nullopt;
        }
        entries[item["path"].get<std::string>()] = std::move(e);
    }
    return entries;
}

// Whether the signature file's bytes sign the manifest's bytes with the key.
SignatureCode CheckManifestSignature(const std::string& manifest, const std::string& signatureText,
                                     const PublicKey& key) {
    unsigned char signature[crypto_sign_BYTES];
    if (!KeyFromHex(signatureText, signature, sizeof signature)) return SignatureCode::MalformedSignature;
    if (crypto_sign_verify_detached(signature, reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                                    key.data()) != 0)
        return SignatureCode::WrongKey;
    return SignatureCode::Valid;
}

// The leading digits of a build stamp; "" when it starts with none.
std::string StampDigits(const std::string& build) {
    std::size_t n = 0;
    while (n < build.size() && build[n] >= '0' && build[n] <= '9') ++n;
    std::string digits = build.substr(0, n);
    digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
    return n == 0 ? "" : (digits.empty() ? "0" : digits);
}

}  // namespace

bool IsNewerBuild(const std::string& build, const std::string& running) {
    const std::string a = StampDigits(build), b = StampDigits(running);
    if (a.empty()) return false;
    if (b.empty()) return true;
    return a.size() != b.size() ? a.size() > b.size() : a > b;
}

std::optional<std::int64_t> SignedManifest::total() const {
    std::int64_t sum = 0;
    for (const auto& [path, e] : entries) {
        if (e.kind != "file") continue;
        if (e.size < 0) return std::nullopt;
        if (e.size > std::numeric_limits<std::int64_t>::max() - sum) return std::numeric_limits<std::int64_t>::max();
        sum += e.size;
    }
    return sum;
}

SignatureCode ReadSignedManifest(const std::string& manifest, const std::string& signature, const PublicKey& key,
                                 SignedManifest& out) {
    if (!SodiumReady()) return SignatureCode::Unreadable;
    if (SignatureCode code = CheckManifestSignature(manifest, signature, key); code != SignatureCode::Valid)
        return code;
    auto entries = ParseManifest(manifest, &out.build);
    if (!entries) return SignatureCode::MalformedManifest;
    out.entries.clear();
    for (const auto& [path, e] : *entries) out.entries[path] = {e.kind, e.kind == "file" ? e.size : 0};
    return SignatureCode::Valid;
}

std::string KeyToHex(const unsigned char* key, std::size_t size) {
    std::string hex(size * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), key, size);
    hex.resize(size * 2);
    return hex;
}

bool KeyFromHex(const std::string& text, unsigned char* key, std::size_t size) {
    std::string digits = text;
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r' || digits.back() == ' '))
        digits.pop_back();
    std::size_t length = 0;
    if (digits.size() != size * 2) return false;
    return sodium_hex2bin(key, size, digits.data(), digits.size(), nullptr, &length, nullptr) == 0 && length == size;
}

void MakeSigningKeys(PublicKey& publicKey, SecretKey& secretKey) {
    SodiumReady();
    crypto_sign_keypair(publicKey.data(), secretKey.data());
}

std::optional<PublicKey> ReadBundleKey(const std::string& bundlePath) {
    auto text = ReadWhole(fs::path(bundlePath) / bundle::kPublicKey);
    PublicKey key{};
    if (!text || !KeyFromHex(*text, key.data(), key.size())) return std::nullopt;
    return key;
}

Done SignBundle(const std::string& bundlePath, const SecretKey& secretKey, const SignedBuild& build) {
    if (!SodiumReady()) return Failure("the signing library could not start");
    const fs::path root(bundlePath);
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(root, ec))) return Failure("not a folder: " + bundlePath);
    fs::create_directories(root / bundle::kSignatureFolder, ec);
    PublicKey publicKey{};
    crypto_sign_ed25519_sk_to_pk(publicKey.data(), secretKey.data());
    if (!WriteWhole(root / bundle::kPublicKey, KeyToHex(publicKey.data(), publicKey.size()) + "\n"))
        return Failure(std::string("could not write ") + bundle::kPublicKey);

    std::map<std::string, Entry> entries;
    switch (ListBundle(root, entries)) {
        case SignatureCode::Valid: break;
        case SignatureCode::LinkLeadsOut: return Failure("the bundle holds a symbolic link that leads out of it");
        case SignatureCode::UnsupportedEntry:
            return Failure("the bundle holds something that is neither folder, file nor link");
        default: return Failure("the bundle cannot be read whole");
    }
    const std::string manifest = ManifestText(entries, build);
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(manifest.data()), manifest.size(),
                         secretKey.data());
    if (!WriteWhole(root / bundle::kManifest, manifest) ||
        !WriteWhole(root / bundle::kManifestSignature, KeyToHex(signature, sizeof signature) + "\n"))
        return Failure("could not write the manifest");
    return Done();
}

SignatureCode CheckBundle(const std::string& bundlePath, const PublicKey& key, SignedBuild* build) {
    if (!SodiumReady()) return SignatureCode::Unreadable;
    const fs::path root(bundlePath);
    auto manifest = ReadWhole(root / bundle::kManifest);
    auto signatureText = ReadWhole(root / bundle::kManifestSignature);
    if (!manifest || !signatureText) return SignatureCode::Unsigned;
    if (SignatureCode code = CheckManifestSignature(*manifest, *signatureText, key); code != SignatureCode::Valid)
        return code;
    SignedBuild signedBuild;
    auto signedEntries = ParseManifest(*manifest, &signedBuild);
    if (!signedEntries) return SignatureCode::MalformedManifest;

    std::map<std::string, Entry> onDisk;
    if (SignatureCode listed = ListBundle(root, onDisk); listed != SignatureCode::Valid) return listed;
    for (const auto& [path, e] : *signedEntries)
        if (!onDisk.count(path)) return SignatureCode::Missing;
    for (const auto& [path, e] : onDisk)
        if (!signedEntries->count(path)) return SignatureCode::Added;
    for (const auto& [path, e] : onDisk) {
        const Entry& s = signedEntries->at(path);
        if (s.kind != e.kind || s.executable != e.executable) return SignatureCode::KindChanged;
        if (s.sha256 != e.sha256 || s.target != e.target) return SignatureCode::ContentChanged;
    }
    if (build) *build = signedBuild;
    return SignatureCode::Valid;
}

Done Ed25519CodeSigning::satisfiesOurRequirement(const std::string& bundlePath) {
    auto ownKey = SodiumReady() ? ReadBundleKey(ownBundle_()) : std::nullopt;
    if (!ownKey) return Failure("could not read this app's own signature");
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(bundlePath, ec)) || ::access(bundlePath.c_str(), R_OK | X_OK) != 0)
        return Failure("the downloaded app is not readable");
    SignatureCode code = CheckBundle(bundlePath, *ownKey);
    if (code == SignatureCode::Valid) return Done();
    return Failure("the downloaded app is not signed like this one (code " + std::to_string(int(code)) + ")");
}

}  // namespace folvane
