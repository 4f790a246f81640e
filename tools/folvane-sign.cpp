// folvane-sign: makes signing keys, signs a bundle, checks one against another, and packs a bundle
// into the zip archive an update is downloaded as. Keys live outside the repository.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/UniqueFd.h"
#include "platform/common/BundleSignature.h"
#include "platform/common/ZipArchives.h"

using namespace folvane;

namespace {

int usage() {
    std::cerr << "usage:\n"
                 "  folvane-sign keygen SECRET_KEY_FILE\n"
                 "      makes a key pair: the secret key (mode 600, never overwritten) and SECRET_KEY_FILE.pub\n"
                 "  folvane-sign sign BUNDLE SECRET_KEY_FILE VERSION BUILD\n"
                 "      writes the public key, the manifest (with the version and the build, e.g.\n"
                 "      1.1 202612190615-bbb6cf1) and its signature into BUNDLE/Signature\n"
                 "  folvane-sign verify BUNDLE RUNNING_BUNDLE\n"
                 "      checks BUNDLE as the running bundle RUNNING_BUNDLE would before installing it,\n"
                 "      its signed build against the one RUNNING_BUNDLE's manifest names\n"
                 "  folvane-sign pack BUNDLE ARCHIVE.zip\n"
                 "      writes the update archive: BUNDLE at its top level\n";
    return 2;
}

bool writeNew(const std::string& path, const std::string& text, mode_t mode) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd) {
        std::cerr << "folvane-sign: " << path << ": " << std::strerror(errno) << "\n";
        return false;
    }
    bool ok = ::write(fd.get(), text.data(), text.size()) == ssize_t(text.size());
    return fd.close() == 0 && ok;
}

int keygen(const std::string& secretPath) {
    PublicKey publicKey{};
    SecretKey secretKey{};
    MakeSigningKeys(publicKey, secretKey);
    if (!writeNew(secretPath, KeyToHex(secretKey.data(), secretKey.size()) + "\n", 0600)) return 1;
    if (!writeNew(secretPath + ".pub", KeyToHex(publicKey.data(), publicKey.size()) + "\n", 0644)) return 1;
    std::cout << KeyToHex(publicKey.data(), publicKey.size()) << "\n";
    return 0;
}

int sign(const std::string& bundlePath, const std::string& secretPath, const SignedBuild& build) {
    std::ifstream in(secretPath);
    std::stringstream text;
    text << in.rdbuf();
    SecretKey secretKey{};
    if (!in || !KeyFromHex(text.str(), secretKey.data(), secretKey.size())) {
        std::cerr << "folvane-sign: " << secretPath << " holds no secret key\n";
        return 1;
    }
    if (build.version.empty() || !IsNewerBuild(build.build, "")) {
        std::cerr << "folvane-sign: the build must begin with its stamp's digits (yyyyMMddHHmm-revision)\n";
        return 1;
    }
    if (Done signedBundle = SignBundle(bundlePath, secretKey, build); !signedBundle) {
        std::cerr << "folvane-sign: " << signedBundle.error() << "\n";
        return 1;
    }
    return 0;
}

int verify(const std::string& bundlePath, const std::string& runningBundle) {
    Ed25519CodeSigning signing([&] { return runningBundle; });
    if (Done checked = signing.satisfiesOurRequirement(bundlePath); !checked) {
        std::cout << checked.error() << "\n";
        return 1;
    }
    // The running bundle's signature is valid (it was read above); its signed build is the one to pass.
    const PublicKey key = *ReadBundleKey(runningBundle);
    SignedBuild candidate, running;
    CheckBundle(bundlePath, key, &candidate);
    CheckBundle(runningBundle, key, &running);
    if (!IsNewerBuild(candidate.build, running.build)) {
        std::cout << kNotNewerUpdate << " (code " << int(SignatureCode::NotNewer) << ")\n";
        return 1;
    }
    std::cout << "valid\n";
    return 0;
}

int pack(const std::string& bundlePath, const std::string& archive) {
    if (Done packed = ZipFolder(bundlePath, archive); !packed) {
        std::cerr << "folvane-sign: " << packed.error() << "\n";
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string command = argv[1];
    if (command == "keygen" && argc == 3) return keygen(argv[2]);
    if (command == "sign" && argc == 6) return sign(argv[2], argv[3], {argv[4], argv[5]});
    if (command == "verify" && argc == 4) return verify(argv[2], argv[3]);
    if (command == "pack" && argc == 4) return pack(argv[2], argv[3]);
    return usage();
}
