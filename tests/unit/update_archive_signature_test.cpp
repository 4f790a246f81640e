// The bundle signature (every reason a bundle is refused, and its code) and the unpacking of update
// archives (nothing lands outside the working folder), on real files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "tests/support/UpdateFixture.h"

namespace folvane::testing {
namespace {

namespace fs = std::filesystem;

class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "folvane-update-test-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(pattern.data()));
        root = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string root;
};

// --- Signatures ----------------------------------------------------------------------------------

struct SignatureCase {
    const char* name;
    std::function<void(const std::string& bundle, const SigningKeys& other)> change;
    SignatureCode code;
};

class BundleSignatureTest : public TempFolderTest {
protected:
    std::string bundlePath() const { return root + "/Folvane Library.app"; }
    SigningKeys keys;
};

TEST_F(BundleSignatureTest, EveryChangeToASignedBundleIsRefusedWithItsOwnCode) {
    const std::vector<SignatureCase> cases = {
        {"untouched", [](const std::string&, const SigningKeys&) {}, SignatureCode::Valid},
        {"a link inside the bundle, signed",
         [](const std::string& b, const SigningKeys&) { fs::create_symlink("../share", b + "/bin/data"); },
         SignatureCode::Valid},
        {"no manifest", [](const std::string& b, const SigningKeys&) { fs::remove(b + "/" + bundle::kManifest); },
         SignatureCode::Unsigned},
        {"signature not hex",
         [](const std::string& b, const SigningKeys&) { WriteBundleFile(b + "/" + bundle::kManifestSignature, "zz"); },
         SignatureCode::MalformedSignature},
        {"signed by another key",
         [](const std::string& b, const SigningKeys& other) { (void)SignBundle(b, other.secretKey, kNewBuild); },
         SignatureCode::WrongKey},
        {"manifest edited",
         [](const std::string& b, const SigningKeys&) {
             std::string m = ReadBytes(b + "/" + bundle::kManifest);
             m.replace(m.find("build.txt"), 9, "build.txx");
             WriteBundleFile(b + "/" + bundle::kManifest, m);
         },
         SignatureCode::WrongKey},
        {"a named pipe added",
         [](const std::string& b, const SigningKeys&) { ::mkfifo((b + "/bin/pipe").c_str(), 0644); },
         SignatureCode::UnsupportedEntry},
        {"a link leading out",
         [](const std::string& b, const SigningKeys&) { fs::create_symlink("../../etc", b + "/bin/out"); },
         SignatureCode::LinkLeadsOut},
        {"an absolute link",
         [](const std::string& b, const SigningKeys&) { fs::create_symlink("/etc/passwd", b + "/share/passwd"); },
         SignatureCode::LinkLeadsOut},
        {"a file removed",
         [](const std::string& b, const SigningKeys&) { fs::remove(b + "/share/folvane-library/build.txt"); },
         SignatureCode::Missing},
        {"a file added",
         [](const std::string& b, const SigningKeys&) { WriteBundleFile(b + "/share/extra.txt", "extra"); },
         SignatureCode::Added},
        {"an empty folder added",
         [](const std::string& b, const SigningKeys&) { fs::create_directory(b + "/share/empty"); },
         SignatureCode::Added},
        {"made not executable",
         [](const std::string& b, const SigningKeys&) { fs::permissions(b + "/" + bundle::kProgram, fs::perms(0644)); },
         SignatureCode::KindChanged},
        {"a file replaced by a folder",
         [](const std::string& b, const SigningKeys&) {
             fs::remove(b + "/share/folvane-library/build.txt");
             fs::create_directory(b + "/share/folvane-library/build.txt");
         },
         SignatureCode::KindChanged},
        {"one byte changed",
         [](const std::string& b, const SigningKeys&) {
             std::string p = ReadBytes(b + "/" + bundle::kProgram);
             p[p.size() / 2] ^= 1;
             WriteBundleFile(b + "/" + bundle::kProgram, p, true);
         },
         SignatureCode::ContentChanged},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bundlePath());
        MakeSignedBundle(bundlePath(), "#!/bin/sh\necho program\n", keys);
        if (std::string(c.name) == "a link inside the bundle, signed") {
            c.change(bundlePath(), keys);
            ASSERT_TRUE(SignBundle(bundlePath(), keys.secretKey, kNewBuild));
        } else {
            SigningKeys other;
            c.change(bundlePath(), other);
        }
        EXPECT_EQ(int(CheckBundle(bundlePath(), keys.publicKey)), int(c.code));
    }
}

TEST_F(BundleSignatureTest, TheSignerRefusesABundleWithALinkLeadingOut) {
    WriteBundleFile(bundlePath() + "/" + bundle::kProgram, "#!/bin/sh\n", true);
    fs::create_symlink("/etc", bundlePath() + "/etc");
    EXPECT_FALSE(SignBundle(bundlePath(), keys.secretKey, kNewBuild));
    EXPECT_FALSE(fs::exists(bundlePath() + "/" + bundle::kManifest));
}

TEST_F(BundleSignatureTest, TheCheckAnswersTheMessagesOfEachFailure) {
    const std::string running = root + "/running/Folvane Library.app";
    const std::string download = root + "/work/Folvane Library.app";
    MakeSignedBundle(running, "#!/bin/sh\n", keys);
    MakeSignedBundle(download, "#!/bin/sh\necho new\n", keys);
    std::string runningPath = running;
    Ed25519CodeSigning signing([&] { return runningPath; });
    Done checked = signing.satisfiesOurRequirement(download);
    EXPECT_TRUE(checked) << checked.error();

    SigningKeys other;
    ASSERT_TRUE(SignBundle(download, other.secretKey, kNewBuild));
    checked = signing.satisfiesOurRequirement(download);
    EXPECT_FALSE(checked);
    EXPECT_EQ(checked.error(), "the downloaded app is not signed like this one (code 3)");

    checked = signing.satisfiesOurRequirement(root + "/work/missing.app");
    EXPECT_FALSE(checked);
    EXPECT_EQ(checked.error(), "the downloaded app is not readable");
    WriteBundleFile(root + "/work/file.app", "not a folder");
    checked = signing.satisfiesOurRequirement(root + "/work/file.app");
    EXPECT_FALSE(checked);
    EXPECT_EQ(checked.error(), "the downloaded app is not readable");

    // A program that runs outside a signed bundle has no key to check with.
    runningPath = root + "/build";
    fs::create_directories(runningPath);
    checked = signing.satisfiesOurRequirement(download);
    EXPECT_FALSE(checked);
    EXPECT_EQ(checked.error(), "could not read this app's own signature");
    WriteBundleFile(running + "/" + bundle::kPublicKey, "not a key\n");
    runningPath = running;
    checked = signing.satisfiesOurRequirement(download);
    EXPECT_FALSE(checked);
    EXPECT_EQ(checked.error(), "could not read this app's own signature");
}

// The signing tool as a publisher runs it: the build it signs, and verify's answer for builds that
// are not newer than the installed one.
TEST_F(BundleSignatureTest, TheToolSignsTheBuildAndVerifyRefusesOneThatIsNotNewer) {
    const std::string tool = (fs::path(FOLVANE_BINARY).parent_path() / "folvane-sign").string();
    auto run = [&](const std::string& words) {
        const std::string out = root + "/tool.out";
        const int status = std::system((tool + " " + words + " >'" + out + "' 2>&1").c_str());
        return std::make_pair(WEXITSTATUS(status), ReadBytes(out));
    };
    const std::string key = root + "/keys/secret.key";
    fs::create_directories(root + "/keys");
    ASSERT_EQ(run("keygen '" + key + "'").first, 0);
    const std::string installed = root + "/installed/Folvane Library.app";
    const std::string download = root + "/download/Folvane Library.app";
    MakeSignedBundle(installed, "#!/bin/sh\n", keys);
    MakeSignedBundle(download, "#!/bin/sh\necho new\n", keys);
    auto sign = [&](const std::string& b, const std::string& build) {
        return run("sign '" + b + "' '" + key + "' 1.4 " + build);
    };
    ASSERT_EQ(sign(installed, "202612190615-bbb6cf1").first, 0);
    SignedBuild signedBuild;
    ASSERT_EQ(CheckBundle(installed, *ReadBundleKey(installed), &signedBuild), SignatureCode::Valid);
    EXPECT_EQ(signedBuild.version, "1.4");
    EXPECT_EQ(signedBuild.build, "202612190615-bbb6cf1");

    const std::string notNewer = "This update is not newer than the running program. (code 12)\n";
    struct Case {
        const char* build;
        int status;
        std::string answer;
    } cases[] = {
        {"202612190616-0000000", 0, "valid\n"},
        {"202612190615-bbb6cf1", 1, notNewer},
        {"202601010000-bbb6cf1", 1, notNewer},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(sign(download, c.build).first, 0) << c.build;
        EXPECT_EQ(run("verify '" + download + "' '" + installed + "'"), std::make_pair(c.status, c.answer)) << c.build;
    }
    EXPECT_EQ(sign(download, "next").first, 1);  // a build without its stamp is not signed
}

// --- Archives ------------------------------------------------------------------------------------

class UnpackTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        work = root + "/work";
        fs::create_directories(work);
    }
    // Everything in the temporary root outside the working folder.
    std::vector<std::string> outsideWork() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            std::string p = e.path().string();
            if (p != work && p.rfind(work + "/", 0) != 0 && p != root + "/app.zip") out.push_back(p);
        }
        return out;
    }
    std::string work;
    ZipArchives archives;
};

TEST_F(UnpackTest, AGoodArchiveUnpacksWithItsModesAndItsLinksInside) {
    WriteZip(root + "/app.zip", {{ArchiveEntry::Folder, "Folvane Library.app/", "", 0755},
                                 {ArchiveEntry::File, "Folvane Library.app/bin/folvane-library", "#!/bin/sh\n", 0755},
                                 {ArchiveEntry::File, "Folvane Library.app/share/a.txt", "text", 0644},
                                 {ArchiveEntry::Symlink, "Folvane Library.app/bin/data", "../share"}});
    Done r = archives.unpackZip(root + "/app.zip", work);
    EXPECT_TRUE(r) << r.error();
    const std::string b = work + "/Folvane Library.app";
    EXPECT_EQ(ReadBytes(b + "/bin/folvane-library"), "#!/bin/sh\n");
    EXPECT_TRUE((fs::status(b + "/bin/folvane-library").permissions() & fs::perms::owner_exec) != fs::perms::none);
    EXPECT_EQ(fs::read_symlink(b + "/bin/data"), "../share");
    EXPECT_EQ(ReadBytes(b + "/bin/data/a.txt"), "text");
}

TEST_F(UnpackTest, EntriesThatWouldLandOutsideRefuseTheWholeArchiveAndWriteNothing) {
    struct Case {
        const char* name;
        ArchiveEntry bad;
        const char* message;
    };
    const std::string absolute = root + "/absolute.txt";
    const std::vector<Case> cases = {
        {"dot-dot",
         {ArchiveEntry::File, "../escaped.txt", "x"},
         "the download holds an entry outside its folder (\"../escaped.txt\")"},
        {"dot-dot inside",
         {ArchiveEntry::File, "Folvane Library.app/../../escaped.txt", "x"},
         "the download holds an entry outside its folder (\"Folvane Library.app/../../escaped.txt\")"},
        {"absolute", {ArchiveEntry::File, absolute, "x"}, nullptr},
        {"symbolic link out",
         {ArchiveEntry::Symlink, "Folvane Library.app/out", "../../"},
         "the download holds a link that leads out of its folder (\"Folvane Library.app/out\")"},
        {"absolute symbolic link",
         {ArchiveEntry::Symlink, "Folvane Library.app/etc", "/etc"},
         "the download holds a link that leads out of its folder (\"Folvane Library.app/etc\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directories(work);
        // A good entry first: nothing at all is written when one entry is refused.
        WriteZip(root + "/app.zip",
                 {{ArchiveEntry::File, "Folvane Library.app/bin/folvane-library", "#!/bin/sh\n", 0755},
                  c.bad,
                  {ArchiveEntry::File, "Folvane Library.app/out/through.txt", "through a link"}});
        Done r = archives.unpackZip(root + "/app.zip", work);
        ASSERT_FALSE(r);
        if (c.message) { EXPECT_EQ(r.error(), c.message); }
        EXPECT_TRUE(fs::is_empty(work));
        EXPECT_EQ(outsideWork(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(absolute));
    }
}

TEST_F(UnpackTest, ADamagedArchiveUnpacksNothingAndIsNoRefusal) {
    WriteBundleFile(root + "/app.zip", "<html>not an archive</html>");
    Done r = archives.unpackZip(root + "/app.zip", work);
    EXPECT_TRUE(r) << r.error();
    EXPECT_TRUE(fs::is_empty(work));
}

TEST_F(UnpackTest, WithLimitsOnlyTheListedEntriesAreWrittenEachToItsSize) {
    UnpackLimits limits;
    limits.root = "Folvane Library.app";
    limits.sizes = {{"", 0}, {"bin", 0}, {"bin/folvane-library", 10}};
    limits.unlistedRefusal = "not listed";
    const ArchiveEntry program{ArchiveEntry::File, "Folvane Library.app/bin/folvane-library", "#!/bin/sh\n", 0755};
    struct Case {
        const char* name;
        std::vector<ArchiveEntry> entries;
        std::optional<std::string> refused;
    };
    const std::vector<Case> cases = {
        {"an unlisted entry beside the bundle is skipped",
         {{ArchiveEntry::File, "zeros.bin", std::string(4 << 20, '\0')}, program},
         std::nullopt},
        {"an unlisted entry inside the bundle",
         {program, {ArchiveEntry::File, "Folvane Library.app/bin/zeros.bin", std::string(4 << 20, '\0')}},
         "not listed"},
        {"an entry larger than its size",
         {{ArchiveEntry::File, "Folvane Library.app/bin/folvane-library", "#!/bin/sh\n" + std::string(4 << 20, '\0')}},
         "the download holds an entry larger than its signed size (\"Folvane Library.app/bin/folvane-library\")"},
        {"an entry twice",
         {program, program},
         "the download holds an entry twice (\"Folvane Library.app/bin/folvane-library\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(work);
        fs::create_directories(work);
        WriteZip(root + "/app.zip", c.entries);
        Done r = archives.unpackZip(root + "/app.zip", work, &limits);
        EXPECT_EQ(r ? std::nullopt : std::optional(r.error()), c.refused);
        if (c.refused) {
            EXPECT_TRUE(fs::is_empty(work));  // refused before anything was written
        } else {
            EXPECT_EQ(ReadBytes(work + "/Folvane Library.app/bin/folvane-library"), "#!/bin/sh\n");
            EXPECT_FALSE(fs::exists(work + "/zeros.bin"));
        }
    }
}

TEST(BuildOrder, ABuildIsNewerByItsStampsDigitsOnly) {
    struct Case {
        const char *build, *running;
        bool newer;
    } cases[] = {
        {"202612190615-bbb6cf1", "202612190614-fffffff", true},
        {"202612190615-0000000", "202612190615-bbb6cf1", false},  // the same minute: a replay
        {"202612190614-fffffff", "202612190615-0000000", false},
        {"1202612190615-a", "202612190615-a", true},     // more digits
        {"0202612190616-a", "202612190615-a", true},     // leading zeros do not count
        {"", "202612190615-a", false},                   // no build signed
        {"next-202612190616", "202612190615-a", false},  // no stamp
        {"202612190615-a", "", true},
    };
    for (const auto& c : cases) EXPECT_EQ(IsNewerBuild(c.build, c.running), c.newer) << c.build << " / " << c.running;
}

TEST_F(BundleSignatureTest, TheSignedManifestNamesTheBuildAndEachFilesSize) {
    MakeSignedBundle(bundlePath(), "#!/bin/sh\n", keys, "data", {"1.4", "202612190615-bbb6cf1"});
    SignedBuild build;
    EXPECT_EQ(CheckBundle(bundlePath(), keys.publicKey, &build), SignatureCode::Valid);
    EXPECT_EQ(build.version, "1.4");
    EXPECT_EQ(build.build, "202612190615-bbb6cf1");
    SignedManifest manifest;
    ASSERT_EQ(ReadSignedManifest(ReadBytes(bundlePath() + "/" + bundle::kManifest),
                                 ReadBytes(bundlePath() + "/" + bundle::kManifestSignature), keys.publicKey, manifest),
              SignatureCode::Valid);
    EXPECT_EQ(manifest.entries.at("share/folvane-library/build.txt").size, 4);
    EXPECT_EQ(manifest.entries.at(bundle::kProgram).size, 10);
    EXPECT_EQ(manifest.total(), 4 + 10 + 65);  // and the public key's line
}

TEST(ArchiveNames, LinkTargetsAreResolvedFromTheLinksOwnFolder) {
    struct Case {
        const char *entry, *target;
        bool inside;
    } cases[] = {
        {"a/b/link", "../c", true}, {"a/b/link", "../../c", true}, {"a/b/link", "../../../c", false},
        {"link", "c/../..", false}, {"a/link", "./././c", true},   {"a/link", "/a", false},
        {"a/link", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinkTargetStaysInside(c.entry, c.target), c.inside) << c.entry << " -> " << c.target;
}

}  // namespace
}  // namespace folvane::testing
