// The bundle and its signature, real in every backend that has no system code signing.
//
// A bundle is a folder named "Folvane Library.app" holding the program (bin/folvane-library) and
// its data. Its signature lives in the folder "Signature" inside it:
//   public.key     the Ed25519 public key of the signer, 64 hex digits (it verifies the next update)
//   manifest.json  the bundle's version and build, and every other entry of the bundle: folders,
//                  files with their size, their SHA-256 and whether they are executable, symbolic
//                  links with their targets
//   manifest.sig   the Ed25519 signature of manifest.json's exact bytes, 128 hex digits
// A bundle satisfies the running one's requirement when its manifest is signed by the running
// bundle's public key and every entry on disk matches the manifest: none missing, none added, none
// changed, no link leading out of the bundle, nothing but folders, files and links.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace folvane {

namespace bundle {
inline constexpr const char* kName = "Folvane Library.app";
inline constexpr const char* kExtension = ".app";
inline constexpr const char* kProgram = "bin/folvane-library";  // inside the bundle
// The resident application's module, which the program loads from its own folder.
inline constexpr const char* kResidentModule = "folvane-library-resident.so";
inline constexpr const char* kResident = "bin/folvane-library-resident.so";
inline constexpr const char* kSignatureFolder = "Signature";
inline constexpr const char* kPublicKey = "Signature/public.key";
inline constexpr const char* kManifest = "Signature/manifest.json";
inline constexpr const char* kManifestSignature = "Signature/manifest.sig";
}  // namespace bundle

// Why a bundle is not signed like the running one: the code in "the downloaded app is not signed
// like this one (code %d)". The README lists them.
enum class SignatureCode : int {
    Valid = 0,
    Unsigned = 1,            // no manifest or no manifest signature
    MalformedSignature = 2,  // the signature is not 64 bytes in hex
    WrongKey = 3,            // the manifest is not signed by the running bundle's key (or was altered)
    MalformedManifest = 4,   // a signed manifest that cannot be read
    UnsupportedEntry = 5,    // something that is neither folder, file nor link
    LinkLeadsOut = 6,        // a symbolic link that is absolute or resolves outside the bundle
    Missing = 7,             // an entry of the manifest is not on disk
    Added = 8,               // an entry on disk is not in the manifest
    KindChanged = 9,         // an entry is of another kind, or its executable bit differs
    ContentChanged = 10,     // a file's SHA-256 or a link's target differs
    Unreadable = 11,         // a file or folder inside the bundle cannot be read
    NotNewer = 12,           // a signed build that is not newer than the running one (or names none)
};

// The refusal of a signed build that is not newer than the running one.
inline constexpr const char* kNotNewerUpdate = "This update is not newer than the running program.";

// What the signer says the bundle is: the version and the build (the build stamp
// "yyyyMMddHHmm-revision" that the program shows in its start line).
struct SignedBuild {
    std::string version;
    std::string build;
};

// Whether the build is newer than the running build: by the build stamp's leading digits. A build
// without digits (none signed, or one of another form) is never newer.
bool IsNewerBuild(const std::string& build, const std::string& running);

// A manifest whose signature is checked, read before the bundle is on disk: what an unpack may write.
struct SignedManifest {
    SignedBuild build;
    struct Listed {
        std::string kind;       // "dir", "file", "link"
        std::int64_t size = 0;  // files; -1 when the manifest gives none
    };
    std::map<std::string, Listed> entries;  // by path inside the bundle
    // The bytes every listed file holds together; none when a file's size is not listed.
    std::optional<std::int64_t> total() const;
};

using PublicKey = std::array<unsigned char, 32>;
using SecretKey = std::array<unsigned char, 64>;

// A new key pair.
void MakeSigningKeys(PublicKey& publicKey, SecretKey& secretKey);
// The key of a bundle's "Signature/public.key"; none when missing or malformed.
std::optional<PublicKey> ReadBundleKey(const std::string& bundlePath);
// Writes the public key, the manifest (with the build) and its signature into the bundle. Done, else
// why not.
Done SignBundle(const std::string& bundlePath, const SecretKey& secretKey, const SignedBuild& build);
// Checks the bundle against the key; the signed build in build when given and the bundle is valid.
SignatureCode CheckBundle(const std::string& bundlePath, const PublicKey& key, SignedBuild* build = nullptr);
// Checks a manifest's bytes and its signature file's bytes against the key, and reads it.
SignatureCode ReadSignedManifest(const std::string& manifest, const std::string& signature, const PublicKey& key,
                                 SignedManifest& out);

// Key files: the hex digits of the key and a line feed.
std::string KeyToHex(const unsigned char* key, std::size_t size);
bool KeyFromHex(const std::string& text, unsigned char* key, std::size_t size);

// The check of a downloaded bundle against the running bundle's key.
class Ed25519CodeSigning final : public CodeSigning {
public:
    // ownBundle answers the running bundle's folder when asked.
    explicit Ed25519CodeSigning(std::function<std::string()> ownBundle) : ownBundle_(std::move(ownBundle)) {}
    Done satisfiesOurRequirement(const std::string& bundlePath) override;

private:
    std::function<std::string()> ownBundle_;
};

}  // namespace folvane
