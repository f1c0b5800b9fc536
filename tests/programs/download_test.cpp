// How tarnbuild puts a downloaded binary in place: never half-written (a
// killed or failing run leaves the old file as it was), the old file's mode,
// owner and links kept, names chosen by the service kept to plain visible
// files, and memory that does not grow with the binary.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_service/fake_service.hpp"
#include "fake_service/gzip.hpp"
#include "fake_service/raw_server.hpp"
#include "support/file_contents.hpp"
#include "support/log_lines.hpp"
#include "support/run_program.hpp"
#include "support/scratch_directory.hpp"
#include "text/ascii.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::ProgramResult;

const std::string password = "download-pw";
const std::string startJson = R"({"code":200,"result":{"data":{"task_id":"t1"}}})";
const std::string nobody = "65534";

std::string completeJson(const std::string& binary) {
    std::string escaped;
    for (char c : binary) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20) {
            escaped += "\\u";
            text::appendHex(escaped, byte, 4);
        } else {
            escaped += c;
        }
    }
    return R"({"code":200,"result":{"data":{"task_id":"t1","task_complete":true,"compilation_success":true,)"
           R"("task_status":"done","program":"p","binary":")" +
           escaped + R"("}}})";
}

// A service whose compile succeeds at the first poll with `binary` as the
// binary's name, and whose download answers `download`.
class Service {
public:
    Service(const std::string& binary, fake::Reply download) {
        service_.route("POST", "/api/v2/tasks/compiler/start/", fake::Reply::json(200, startJson));
        service_.routePrefix("GET", "/api/v2/tasks/compiler/output/", fake::Reply::json(200, completeJson(binary)));
        service_.route("GET", "/api/v2/tasks/compiler/bin/", std::move(download));
    }
    std::string baseUrl() const { return service_.baseUrl(); }
    std::size_t requestCount() const { return service_.requestCount(); }

private:
    fake::FakeService service_{fake::Scheme::Http};
};

// Runs tarnbuild in `dir`; with `asNobody`, as the user "nobody" when the
// tests run as root, so that file permissions apply to it.
ProgramResult runTarnbuild(const std::string& baseUrl, const fs::path& dir, std::vector<std::string> extra = {},
                           bool asNobody = false, std::chrono::milliseconds timeout = std::chrono::seconds(120),
                           std::map<std::string, std::string> environment = {}) {
    std::vector<std::string> args = {"-user", "u", "-userpass", password, "-url", baseUrl};
    args.insert(args.end(), extra.begin(), extra.end());
    testsupport::RunOptions options;
    options.environment = std::move(environment);
    options.secret = password;
    options.workingDirectory = dir;
    options.timeout = timeout;
    if (asNobody && ::geteuid() == 0) {
        args.insert(args.begin(), {"--reuid=" + nobody, "--regid=" + nobody, "--clear-groups", TARNBUILD_PATH});
        return testsupport::runProgram("/usr/bin/setpriv", args, options);
    }
    return testsupport::runProgram(TARNBUILD_PATH, args, options);
}

using testsupport::entries;
using testsupport::readFile;
using testsupport::writeFile;

struct stat statusOf(const fs::path& path) {
    struct stat status {};
    EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
    return status;
}

std::string lastLogLine(const ProgramResult& result) {
    auto lines = testsupport::logLines(result.stderrText);
    return lines.empty() ? std::string() : lines.back();
}

const std::string newBytes =
    "\x7f"
    "ELF new firmware";
const std::string oldBytes =
    "\x7f"
    "ELF old firmware, a little longer";

// ---------------------------------------------------------------------------
// Names chosen by the service

TEST(Download, AServiceNameMayOnlyNameAPlainVisibleFile) {
    struct Case {
        std::string what, binary;
        std::string why;  // the end of the fatal log
    } cases[] = {
        {"hidden file", "BUILD/.bashrc", "it begins with \".\""},
        {"parent directory", "BUILD/..", "it begins with \".\""},
        {"control character", "fw\x1b[2J.bin", "it holds a control character"},
        {"C1 control", "fw\xc2\x9b.bin", "it holds a control character"},
        {"right-to-left override", "fw\xe2\x80\xaenib.exe", "it holds a control character"},
        {"isolate", "fw\xe2\x81\xa6.bin", "it holds a control character"},
        {"symbolic link", "fw.bin", "it is a symbolic link"},
        {"dangling symbolic link", "fw.bin", "it is a symbolic link"},
        {"FIFO", "fw.bin", "it is a FIFO"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDirectory dir("tarnbuild-name");
        testsupport::ScratchDirectory outside("tarnbuild-outside");
        writeFile(outside.path() / "target", oldBytes);
        if (c.what == "symbolic link") fs::create_symlink(outside.path() / "target", dir.path() / "fw.bin");
        if (c.what == "dangling symbolic link") fs::create_symlink(outside.path() / "new", dir.path() / "fw.bin");
        if (c.what == "FIFO") {
            ASSERT_EQ(::mkfifo((dir.path() / "fw.bin").c_str(), 0644), 0);
        }
        const auto before = entries(dir.path());
        Service service(c.binary, fake::Reply{.body = newBytes});

        ProgramResult result = runTarnbuild(service.baseUrl(), dir.path());

        EXPECT_EQ(result.exitStatus, 1) << result.describe() << "\n" << result.stderrText;
        auto lines = testsupport::logLines(result.stderrText);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(lines.front().starts_with("refusing the file name \"")) << result.stderrText;
        EXPECT_TRUE(result.stderrText.ends_with("\" chosen by the service: " + c.why + "\n")) << result.stderrText;
        EXPECT_EQ(service.requestCount(), 2u) << "refused before the download";
        EXPECT_EQ(entries(dir.path()), before);
        EXPECT_EQ(entries(outside.path()), std::set<std::string>{"target"});
        EXPECT_EQ(readFile(outside.path() / "target"), oldBytes);
    }
}

TEST(Download, AServiceNameReplacesARegularFile) {
    testsupport::ScratchDirectory dir("tarnbuild-name");
    writeFile(dir.path() / "fw.bin", oldBytes);
    Service service("BUILD/fw.bin", fake::Reply{.body = newBytes});

    ProgramResult result = runTarnbuild(service.baseUrl(), dir.path());

    EXPECT_EQ(result.exitStatus, 0) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(testsupport::logLines(result.stderrText),
              std::vector<std::string>{"fw.bin " + std::to_string(newBytes.size()) + " bytes"});
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"fw.bin"});
    EXPECT_EQ(readFile(dir.path() / "fw.bin"), newBytes);
}

// ---------------------------------------------------------------------------
// What the replaced file keeps

TEST(Download, AReplacedFileKeepsItsModeAndOwner) {
    const bool root = ::geteuid() == 0;
    for (unsigned mode : {0600u, 0755u, 0640u}) {
        SCOPED_TRACE(mode);
        testsupport::ScratchDirectory dir("tarnbuild-mode");
        const fs::path file = dir.path() / "fw.bin";
        writeFile(file, oldBytes);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        if (root) {
            ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
        }
        const struct stat before = statusOf(file);
        Service service("fw.bin", fake::Reply{.body = newBytes});

        ProgramResult result = runTarnbuild(service.baseUrl(), dir.path(), {"-o", "fw.bin"});

        EXPECT_EQ(result.exitStatus, 0) << result.describe() << "\n" << result.stderrText;
        EXPECT_EQ(readFile(file), newBytes);
        const struct stat after = statusOf(file);
        EXPECT_NE(after.st_ino, before.st_ino) << "a new file took the old one's place";
        EXPECT_EQ(after.st_mode & 07777, mode);
        EXPECT_EQ(after.st_uid, before.st_uid);
        EXPECT_EQ(after.st_gid, before.st_gid);
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"fw.bin"});
    }
}

TEST(Download, AnOutputLinkStaysAndTheFileItLeadsToIsReplaced) {
    testsupport::ScratchDirectory dir("tarnbuild-link");
    testsupport::ScratchDirectory elsewhere("tarnbuild-link-target");
    const fs::path target = elsewhere.path() / "real.bin";
    writeFile(target, oldBytes);
    ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
    fs::create_symlink(target, dir.path() / "fw.bin");
    Service service("x.bin", fake::Reply{.body = newBytes});

    ProgramResult result = runTarnbuild(service.baseUrl(), dir.path(), {"-o", "fw.bin"});

    EXPECT_EQ(result.exitStatus, 0) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(testsupport::logLines(result.stderrText),
              std::vector<std::string>{"fw.bin " + std::to_string(newBytes.size()) + " bytes"});
    ASSERT_TRUE(fs::is_symlink(dir.path() / "fw.bin"));
    EXPECT_EQ(fs::read_symlink(dir.path() / "fw.bin"), target);
    EXPECT_EQ(readFile(target), newBytes);
    EXPECT_EQ(statusOf(target).st_mode & 07777, 0640u);
    EXPECT_EQ(entries(elsewhere.path()), std::set<std::string>{"real.bin"});
}

// A file with several names, and a writable file in a directory where no
// new file can be made, are overwritten in place: every name sees the new
// bytes, the file stays the same file.
TEST(Download, WhatCannotBeReplacedIsWrittenInPlace) {
    enum class Setting { HardLink, ReadOnlyDirectory, StickyDirectory };
    struct Case {
        std::string what;
        Setting setting;
        bool namedTemporary = false;
    } cases[] = {
        {"hard-linked file", Setting::HardLink},
        {"read-only directory", Setting::ReadOnlyDirectory},
        // Only root can set this up: the file must belong to another user.
        {"another user's writable file in a sticky directory", Setting::StickyDirectory},
        // The named temporary file is closed before the rename is tried, and
        // opened again for the copy when the rename is refused.
        {"the same through a named temporary file", Setting::StickyDirectory, true},
    };
    const bool root = ::geteuid() == 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.setting == Setting::StickyDirectory && !root) continue;
        testsupport::ScratchDirectory dir("tarnbuild-inplace");
        const fs::path file = dir.path() / "fw.bin";
        writeFile(file, oldBytes);
        if (c.setting == Setting::HardLink) fs::create_hard_link(file, dir.path() / "other-name.bin");
        if (c.setting == Setting::ReadOnlyDirectory) {
            if (root) {
                ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
            }
            fs::permissions(dir.path(), fs::perms(0555));
        }
        if (c.setting == Setting::StickyDirectory) {
            ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
            ASSERT_EQ(::chmod(dir.path().c_str(), 01777), 0);
        }
        const struct stat before = statusOf(file);
        const auto names = entries(dir.path());
        Service service("fw.bin", fake::Reply{.body = newBytes});

        const bool asNobody = c.setting != Setting::HardLink;
        std::map<std::string, std::string> environment;
        if (c.namedTemporary) environment["TARNLINK_NAMED_TEMPORARY"] = "1";
        ProgramResult result = runTarnbuild(service.baseUrl(), dir.path(), {"-o", "fw.bin"}, asNobody,
                                            std::chrono::seconds(120), environment);
        fs::permissions(dir.path(), fs::perms(0700));

        EXPECT_EQ(result.exitStatus, 0) << result.describe() << "\n" << result.stderrText;
        EXPECT_EQ(testsupport::logLines(result.stderrText),
                  std::vector<std::string>{"fw.bin " + std::to_string(newBytes.size()) + " bytes"});
        EXPECT_EQ(readFile(file), newBytes);
        EXPECT_EQ(statusOf(file).st_ino, before.st_ino);
        if (c.setting == Setting::HardLink) {
            EXPECT_EQ(readFile(dir.path() / "other-name.bin"), newBytes);
        }
        EXPECT_EQ(entries(dir.path()), names);
    }
}

// A file its owner made read-only is not replaced behind its back: the run
// fails as a write to it would, and the file stays.
TEST(Download, AFileThatMayNotBeWrittenStays) {
    testsupport::ScratchDirectory dir("tarnbuild-readonly");
    const fs::path file = dir.path() / "fw.bin";
    writeFile(file, oldBytes);
    ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
    // The directory is writable for the user who runs tarnbuild.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    }
    Service service("fw.bin", fake::Reply{.body = newBytes});

    ProgramResult result = runTarnbuild(service.baseUrl(), dir.path(), {"-o", "fw.bin"}, true);

    EXPECT_EQ(result.exitStatus, 1) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(lastLogLine(result), "open fw.bin: Permission denied");
    EXPECT_EQ(readFile(file), oldBytes);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"fw.bin"});
}

// ---------------------------------------------------------------------------
// Runs that fail half-way

std::string httpAnswer(const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n\r\n" + body;
}

// A compile of fw.bin whose 8 MiB download stops after its first quarter
// (bytes that differ from any old file from the first one) and stays silent.
std::vector<fake::RawReply> stalledDownload() {
    using Then = fake::RawReply::Then;
    return {{httpAnswer(startJson), Then::KeepReading},
            {httpAnswer(completeJson("fw.bin")), Then::KeepReading},
            {"HTTP/1.1 200 OK\r\nContent-Length: 8388608\r\n\r\n" + std::string(2u << 20, 'n'), Then::StaySilent}};
}

TEST(Download, ARunKilledMidDownloadLeavesTheOldFileAndNoTemporary) {
    testsupport::ScratchDirectory dir("tarnbuild-kill");
    const std::string old(2u << 20, 'o');
    writeFile(dir.path() / "fw.bin", old);
    // A quarter of an 8 MiB download, differing from the first byte, then silence.
    fake::RawServer server(stalledDownload());

    ProgramResult result = runTarnbuild(server.baseUrl(), dir.path(), {}, false, std::chrono::seconds(3));

    EXPECT_TRUE(result.timedOut) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(result.signal.value_or(0), SIGKILL);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"fw.bin"});
    EXPECT_TRUE(readFile(dir.path() / "fw.bin") == old) << "the old file changed";
}

// A small file system of its own, mounted for the test (needs root).
class SmallFileSystem {
public:
    SmallFileSystem(const fs::path& at, const std::string& size) : at_(at) {
        fs::create_directory(at_);
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount(at_.c_str());
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path at_;
    bool mounted_ = false;
};

TEST(Download, ADiskThatFillsHalfWayLeavesTheOldFileAndNoTemporary) {
    testsupport::ScratchDirectory dir("tarnbuild-full");
    SmallFileSystem disk(dir.path() / "disk", "1m");
    if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    Service service("fw.bin", fake::Reply{.body = std::string(1536u << 10, 'n')});
    struct Case {
        std::string what;
        std::optional<std::string> old;
    } cases[] = {
        {"over an old file", std::string(400u << 10, 'o')},
        {"no file yet", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(dir.path() / "disk" / "fw.bin");
        if (c.old) writeFile(dir.path() / "disk" / "fw.bin", *c.old);

        ProgramResult result = runTarnbuild(service.baseUrl(), dir.path(), {"-o", "disk/fw.bin"});

        EXPECT_EQ(result.exitStatus, 1) << result.describe() << "\n" << result.stderrText;
        EXPECT_EQ(lastLogLine(result), "write disk/fw.bin: No space left on device");
        if (c.old) {
            EXPECT_EQ(entries(dir.path() / "disk"), std::set<std::string>{"fw.bin"});
            EXPECT_TRUE(readFile(dir.path() / "disk" / "fw.bin") == *c.old) << "the old file changed";
        } else {
            EXPECT_TRUE(fs::is_empty(dir.path() / "disk"));
        }
    }
}

// ---------------------------------------------------------------------------
// Pipes, FIFOs and devices; files that change; interruptions

// A download of `size` bytes that trickles: `size` / 4 bytes at once, then
// the rest in 64 KiB pieces 50 ms apart.
fake::RawReply tricklingDownload(std::size_t size, char byte) {
    const std::size_t first = size / 4;
    const std::size_t piece = 64u << 10;
    return {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(first, byte),
            fake::RawReply::Then::Close, std::string(piece, byte), (size - first) / piece,
            std::chrono::milliseconds(50)};
}

TEST(Download, AReaderThatGoesAwayIsAWriteErrorNotAHang) {
    // The reader of a FIFO takes 100 bytes and leaves, as `| head -c 100`
    // would; the binary is far larger than a pipe holds.
    testsupport::ScratchDirectory dir("tarnbuild-fifo");
    const fs::path fifo = dir.path() / "out";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    Service service("fw.bin", fake::Reply{.body = std::string(4u << 20, 'n')});
    std::thread reader([&fifo] {
        std::ifstream in(fifo, std::ios::binary);
        char buffer[100];
        in.read(buffer, sizeof buffer);
    });

    ProgramResult result =
        runTarnbuild(service.baseUrl(), dir.path(), {"-o", fifo.string()}, false, std::chrono::seconds(20));
    reader.join();

    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 1) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(testsupport::logLines(result.stderrText),
              std::vector<std::string>{"write " + fifo.string() + ": Broken pipe"});
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"out"});
}

TEST(Download, ACharacterDeviceGetsTheBytesStraight) {
    // Nothing is compared with /dev/null and nothing is copied to $TMPDIR.
    testsupport::ScratchDirectory dir("tarnbuild-device");
    testsupport::ScratchDirectory temporary("tarnbuild-tmpdir");
    Service service("fw.bin", fake::Reply{.body = newBytes});
    testsupport::RunOptions options;
    options.secret = password;
    options.workingDirectory = dir.path();
    options.environment["TMPDIR"] = temporary.path().string();

    ProgramResult result = testsupport::runProgram(
        TARNBUILD_PATH, {"-user", "u", "-userpass", password, "-url", service.baseUrl(), "-o", "/dev/null"}, options);

    EXPECT_EQ(result.exitStatus, 0) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(testsupport::logLines(result.stderrText),
              std::vector<std::string>{"/dev/null " + std::to_string(newBytes.size()) + " bytes"});
    EXPECT_TRUE(entries(temporary.path()).empty());
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(Download, AFileChangedDuringTheComparisonIsReplacedByExactlyTheDownload) {
    // Another process rewrites the start of the file, which has already been
    // compared, while the download is still arriving.
    const std::size_t size = 2u << 20;
    const std::string download(size, 'n');
    struct Case {
        std::string what, before;
    } cases[] = {
        {"identical before the change", download},
        {"differing only in its last byte", std::string(size - 1, 'n') + "o"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ScratchDirectory dir("tarnbuild-changed");
        const fs::path file = dir.path() / "fw.bin";
        writeFile(file, c.before);
        using Then = fake::RawReply::Then;
        fake::RawServer server({{httpAnswer(startJson), Then::KeepReading},
                                {httpAnswer(completeJson("fw.bin")), Then::KeepReading},
                                tricklingDownload(size, 'n')});
        std::thread writer([&server, &file] {
            ASSERT_TRUE(server.waitForRequests(3, std::chrono::seconds(10)));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
            out.write("WRITER", 6);
        });

        ProgramResult result = runTarnbuild(server.baseUrl(), dir.path(), {"-o", "fw.bin"});
        writer.join();

        EXPECT_EQ(result.exitStatus, 0) << result.describe() << "\n" << result.stderrText;
        EXPECT_EQ(testsupport::logLines(result.stderrText),
                  std::vector<std::string>{"fw.bin " + std::to_string(size) + " bytes"});
        EXPECT_TRUE(readFile(file) == download) << "the file is not exactly the download";
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"fw.bin"});
    }
}

// The process id of the tarnbuild that runs in `dir`, once it runs.
std::optional<pid_t> tarnbuildIn(const fs::path& dir) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        if (fs::read_symlink(entry.path() / "cwd", error) != dir || error) continue;
        if (fs::read_symlink(entry.path() / "exe", error) != fs::path(TARNBUILD_PATH) || error) continue;
        return static_cast<pid_t>(std::stol(name));
    }
    return std::nullopt;
}

bool holdsTemporary(const fs::path& dir) {
    for (const auto& name : entries(dir)) {
        if (name.starts_with(".fw.bin.tarnbuild-")) return true;
    }
    return false;
}

// A file system that reports a failed write only when the file is closed
// (NFS, SMB, FUSE) fails the run before the download takes the old file's
// place: one log line, the old file kept, no temporary file left.
TEST(Download, AWriteFailureReportedOnCloseKeepsTheOldFile) {
    testsupport::ScratchDirectory dir("tarnbuild-deferred");
    writeFile(dir.path() / "fw.bin", oldBytes);
    Service service("fw.bin", fake::Reply{.body = newBytes});
    std::map<std::string, std::string> environment{{"TARNLINK_NAMED_TEMPORARY", "1"},
                                                   {"LD_PRELOAD", DEFERRED_WRITE_FAILURE_PATH},
                                                   // A sanitizer runtime need not come first for this.
                                                   {"ASAN_OPTIONS", "verify_asan_link_order=0"}};

    ProgramResult result =
        runTarnbuild(service.baseUrl(), dir.path(), {"-o", "fw.bin"}, false, std::chrono::seconds(120), environment);

    EXPECT_EQ(result.exitStatus, 1) << result.describe() << "\n" << result.stderrText;
    EXPECT_EQ(testsupport::logLines(result.stderrText), std::vector<std::string>{"write fw.bin: Input/output error"});
    EXPECT_EQ(readFile(dir.path() / "fw.bin"), oldBytes);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"fw.bin"});
}

TEST(Download, AnInterruptedDownloadLeavesNoNamedTemporary) {
    // TARNLINK_NAMED_TEMPORARY gives the run the named temporary file that a
    // file system without unnamed ones (FUSE, NFS, SMB, vfat) would.
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalNumber);
        testsupport::ScratchDirectory dir("tarnbuild-signal");
        const std::string old(1u << 20, 'o');
        writeFile(dir.path() / "fw.bin", old);
        fake::RawServer server(stalledDownload());
        testsupport::RunOptions options;
        options.secret = password;
        options.workingDirectory = dir.path();
        options.environment["TARNLINK_NAMED_TEMPORARY"] = "1";
        ProgramResult result;
        std::thread run([&] {
            result = testsupport::runProgram(
                TARNBUILD_PATH, {"-user", "u", "-userpass", password, "-url", server.baseUrl(), "-o", "fw.bin"},
                options);
        });
        std::optional<pid_t> pid;
        for (int wait = 0; wait < 200 && !(pid && holdsTemporary(dir.path())); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if (!pid) pid = tarnbuildIn(dir.path());
        }
        EXPECT_TRUE(holdsTemporary(dir.path())) << "the named temporary file was never made";
        if (pid) ::kill(*pid, signalNumber);
        run.join();

        EXPECT_EQ(result.signal.value_or(0), signalNumber) << result.describe() << "\n" << result.stderrText;
        EXPECT_FALSE(result.timedOut);
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"fw.bin"});
        EXPECT_TRUE(readFile(dir.path() / "fw.bin") == old) << "the old file changed";
    }
}

// ---------------------------------------------------------------------------
// Memory

// The byte at `offset` of the pattern that large downloads are made of.
char patternByte(std::size_t offset) {
    std::size_t i = offset % 4096;
    return static_cast<char>((i * 131 + i / 7) % 251);
}

// `members` gzip members, each `memberBytes` of the pattern. Compressed
// piece by piece, so that this process never holds the plain bytes: a
// child's peak memory, as measured, includes its parent's peak.
std::string gzipPattern(std::size_t memberBytes, int members) {
    std::string block(4096, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = patternByte(i);
    fake::GzipWriter writer;
    for (std::size_t done = 0; done < memberBytes; done += block.size()) {
        writer.write(std::string_view(block).substr(0, memberBytes - done));
    }
    const std::string member = writer.finish();
    std::string body;
    for (int i = 0; i < members; ++i) body += member;
    return body;
}

ProgramResult downloadGzipped(const std::string& body, const fs::path& dir) {
    Service service("fw.bin", fake::Reply{.headers = {{"Content-Encoding", "gzip"}}, .body = body});
    return runTarnbuild(service.baseUrl(), dir, {"-o", "fw.bin"});
}

TEST(Download, MemoryDoesNotGrowWithTheBinary) {
    testsupport::ScratchDirectory dir("tarnbuild-memory");
    const std::string largeBody = gzipPattern(64u << 20, 16);  // 1 GiB
    const ProgramResult small = downloadGzipped(gzipPattern(1u << 20, 1), dir.path());
    ASSERT_EQ(small.exitStatus, 0) << small.describe() << "\n" << small.stderrText;
    fs::remove(dir.path() / "fw.bin");

    const ProgramResult large = downloadGzipped(largeBody, dir.path());

    ASSERT_EQ(large.exitStatus, 0) << large.describe() << "\n" << large.stderrText;
    EXPECT_EQ(testsupport::logLines(large.stderrText), std::vector<std::string>{"fw.bin 1073741824 bytes"});
    EXPECT_EQ(fs::file_size(dir.path() / "fw.bin"), 1u << 30);
    std::ifstream in(dir.path() / "fw.bin", std::ios::binary);
    for (std::size_t offset : {std::size_t{0}, std::size_t{(64u << 20) + 4095}, std::size_t{(1u << 30) - 1}}) {
        in.seekg(static_cast<std::streamoff>(offset));
        EXPECT_EQ(in.get(), static_cast<unsigned char>(patternByte(offset))) << "at " << offset;
    }
#ifndef TARN_SANITIZED  // the sanitizers' own bookkeeping dwarfs the figure
    // The goal is 32 MiB above a small download's peak; the margin allows
    // for allocator and library noise.
    EXPECT_LT(large.peakMemoryKib, small.peakMemoryKib + 48 * 1024);
#endif
    std::cout << "peak memory " << large.peakMemoryKib << " KiB for 1 GiB, " << small.peakMemoryKib
              << " KiB for 1 MiB\n";
}

}  // namespace
