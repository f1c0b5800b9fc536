// Finding the system's CA certificates: each distribution's layout built as
// a minimal tree under a scratch root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "support/scratch_directory.hpp"
#include "tarnlink/exchange/trust_store.hpp"

namespace tarnlink {
namespace {

namespace fs = std::filesystem;

// A fresh directory, removed with its contents at the end of the test, and
// ways to lay out a system's certificate files in it.
class ScratchRoot {
public:
    const fs::path& path() const { return scratch_.path(); }

    void file(const std::string& name, const std::string& content = "-----BEGIN CERTIFICATE-----\n") const {
        fs::create_directories((path() / name).parent_path());
        std::ofstream(path() / name, std::ios::binary) << content;
    }
    void directory(const std::string& name) const { fs::create_directories(path() / name); }
    // A relative link, so it stays inside the scratch root. False where the
    // system refuses links (a Windows account without the right).
    bool link(const std::string& name, const std::string& target) const {
        fs::create_directories((path() / name).parent_path());
        std::error_code error;
        fs::create_symlink(target, path() / name, error);
        return !error;
    }

private:
    testsupport::ScratchDirectory scratch_{"tarn-trust"};
};

struct Layout {
    const char* system;
    std::vector<std::string> files;       // each holding a certificate's first line
    std::vector<std::string> emptyFiles;  // each holding nothing
    std::vector<std::string> directories;
    const char* expectedFile;       // under the root, or "" for none
    const char* expectedDirectory;  // under the root, or "" for none
};

std::string underRoot(const fs::path& root, const std::string& name) {
    return name.empty() ? std::string() : (root / name).string();
}

TEST(FindTrustStore, FindsEachDistributionsLayout) {
    const std::vector<Layout> layouts = {
        {"Debian, Ubuntu",
         {"etc/ssl/certs/ca-certificates.crt", "etc/ssl/certs/4042bcee.0"},
         {},
         {},
         "etc/ssl/certs/ca-certificates.crt",
         "etc/ssl/certs"},
        {"RHEL 7", {"etc/pki/tls/certs/ca-bundle.crt"}, {}, {}, "etc/pki/tls/certs/ca-bundle.crt", "etc/pki/tls/certs"},
        {"Fedora, RHEL 9 (extracted bundle only)",
         {"etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
         {},
         {},
         "etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem",
         ""},
        {"SUSE", {"etc/ssl/ca-bundle.pem"}, {}, {"etc/ssl/certs"}, "etc/ssl/ca-bundle.pem", "etc/ssl/certs"},
        {"Alpine",
         {"etc/ssl/cert.pem", "etc/ssl/certs/ca-cert-ISRG_Root_X1.pem"},
         {},
         {},
         "etc/ssl/cert.pem",
         "etc/ssl/certs"},
        {"a directory of certificates only", {}, {}, {"etc/ssl/certs"}, "", "etc/ssl/certs"},
        {"an empty bundle is passed over",
         {"etc/pki/tls/certs/ca-bundle.crt"},
         {"etc/ssl/certs/ca-certificates.crt"},
         {},
         "etc/pki/tls/certs/ca-bundle.crt",
         "etc/ssl/certs"},
        {"nothing at all", {}, {}, {"etc/ssl"}, "", ""},
    };
    for (const Layout& layout : layouts) {
        ScratchRoot root;
        for (const std::string& name : layout.files) root.file(name);
        for (const std::string& name : layout.emptyFiles) root.file(name, "");
        for (const std::string& name : layout.directories) root.directory(name);
        const TrustStore found = findTrustStore(root.path());
        EXPECT_EQ(found.file, underRoot(root.path(), layout.expectedFile)) << layout.system;
        EXPECT_EQ(found.directory, underRoot(root.path(), layout.expectedDirectory)) << layout.system;
    }
}

TEST(FindTrustStore, FollowsLinksAndPassesOverDanglingOnes) {
    {
        // Fedora: the old names are links into what ca-trust extracts.
        ScratchRoot root;
        root.file("etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem");
        if (!root.link("etc/pki/tls/certs/ca-bundle.crt", "../../ca-trust/extracted/pem/tls-ca-bundle.pem") ||
            !root.link("etc/ssl/certs", "../pki/tls/certs")) {
            GTEST_SKIP() << "this system makes no symbolic links here";
        }
        const TrustStore found = findTrustStore(root.path());
        EXPECT_EQ(found.file, (root.path() / "etc/pki/tls/certs/ca-bundle.crt").string());
        EXPECT_EQ(found.directory, (root.path() / "etc/ssl/certs").string());
    }
    {
        // A bundle link left behind by a removed package trusts nobody.
        ScratchRoot root;
        root.file("etc/ssl/cert.pem");
        ASSERT_TRUE(root.link("etc/ssl/certs/ca-certificates.crt", "../../../usr/share/gone.pem"));
        const TrustStore found = findTrustStore(root.path());
        EXPECT_EQ(found.file, (root.path() / "etc/ssl/cert.pem").string());
    }
}

}  // namespace
}  // namespace tarnlink
