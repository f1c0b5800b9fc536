// _CRT_RAND_S makes the CRT declare rand_s, the system's random source.
#define _CRT_RAND_S
#include "platform/file_system.hpp"

#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/windows/wide.hpp"

namespace platform {
namespace {

constexpr std::size_t copyBufferSize = 256 * 1024;

FileStatus fromStat(const struct _stat64& status) {
    FileStatus result;
    const auto mode = status.st_mode;
    result.kind = (mode & _S_IFMT) == _S_IFREG   ? FileKind::Regular
                  : (mode & _S_IFMT) == _S_IFDIR ? FileKind::Directory
                  : (mode & _S_IFMT) == _S_IFCHR ? FileKind::Device
                  : (mode & _S_IFMT) == _S_IFIFO ? FileKind::Fifo
                                                 : FileKind::Other;
    result.size = static_cast<std::uint64_t>(status.st_size);
    result.links = static_cast<std::uint64_t>(status.st_nlink);
    result.permissions = static_cast<unsigned>(mode & 0777);
    result.modified = static_cast<std::int64_t>(status.st_mtime) * 1000000000;
    result.changed = static_cast<std::int64_t>(status.st_ctime) * 1000000000;
    return result;
}

// Which file it is, its volume's serial number and its index there, and its
// count of names: the C library's st_dev, st_ino and st_nlink carry no such
// identity on Windows (st_ino is always 0, st_dev differs between a name and
// a handle of the same file). Left 0 where the handle tells nothing, so the
// file cannot be taken for another one.
void setIdentity(HANDLE handle, FileStatus& status) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(handle, &info)) return;
    status.device = info.dwVolumeSerialNumber;
    status.inode = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
    status.links = info.nNumberOfLinks;
}

void setIdentity(const std::wstring& name, bool followLinks, FileStatus& status) {
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    setIdentity(handle, status);
    CloseHandle(handle);
}

bool isReparsePoint(const std::wstring& name) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// Whether a file the move could not replace (ERROR_ACCESS_DENIED) is open:
// Windows refuses to rename over a file that another handle holds, even one
// that shares deletion, and says "access denied". A file this process may
// open for deletion, or that a sharing violation keeps from it, is open;
// a read-only file, or one it may not delete, is a lack of permission.
bool isOpenElsewhere(const std::wstring& name) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) return false;
    HANDLE handle = CreateFileW(name.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(handle);
    return true;
}

}  // namespace

NameParts splitName(const std::string& name) {
    std::size_t separator = name.find_last_of("/\\:");
    if (separator == std::string::npos) return {".", name};
    std::string base = name.substr(separator + 1);
    // A root keeps its separator: "\\x", "C:\\x"; a drive alone is "C:".
    const bool root = separator == 0 || (separator == 2 && name[1] == ':') || name[separator] == ':';
    return {name.substr(0, root ? separator + 1 : separator), std::move(base)};
}

std::string joinName(const std::string& directory, const std::string& base) {
    const bool ended =
        !directory.empty() && (directory.back() == '/' || directory.back() == '\\' || directory.back() == ':');
    return ended ? directory + base : directory + '/' + base;
}

bool isSingleComponent(const std::string& name) {
    return name.find_first_of("/\\:") == std::string::npos;
}

std::optional<FileStatus> statusOf(const File& file) {
    struct _stat64 status {};
    if (::_fstat64(file.descriptor(), &status) != 0) return std::nullopt;
    FileStatus result = fromStat(status);
    setIdentity(reinterpret_cast<HANDLE>(::_get_osfhandle(file.descriptor())), result);
    return result;
}

std::optional<FileStatus> statusOf(const std::string& name, bool followLinks) {
    const std::wstring wideName = windows::wide(name);
    struct _stat64 status {};
    if (::_wstat64(wideName.c_str(), &status) != 0) {
        // A link that leads nowhere still exists as a link.
        if (followLinks || !isReparsePoint(wideName)) return std::nullopt;
    }
    FileStatus result = fromStat(status);
    setIdentity(wideName, followLinks, result);
    if (!followLinks && isReparsePoint(wideName)) result.kind = FileKind::SymbolicLink;
    return result;
}

// Links on Windows need privileges few users have; a link is written through
// where it stands, not resolved.
std::optional<std::string> resolvedName(const std::string&) {
    return std::nullopt;
}

bool mayWrite(const std::string& name) {
    return ::_waccess(windows::wide(name).c_str(), 2) == 0;
}

// Windows has a read-only attribute, not the POSIX mode and owner; a file
// the user may not write is caught by mayWrite before it is replaced.
bool matchOwnerAndMode(const File&, const FileStatus&) {
    return true;
}
bool setPermissions(const File&, unsigned) {
    return true;
}

// Another process that holds either file open for a moment (an antivirus
// scanner, an indexer) makes the move fail with a sharing violation: it is
// tried again for up to about a second. A target that stays open elsewhere
// fails with EBUSY, so that the caller does not take it for a lack of
// permission.
bool replaceFile(const std::string& from, const std::string& to) {
    const std::wstring wideFrom = windows::wide(from);
    const std::wstring wideTo = windows::wide(to);
    constexpr int attempts = 20;
    constexpr DWORD pause = 50;  // ms
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0) Sleep(pause);
        if (MoveFileExW(wideFrom.c_str(), wideTo.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        error = GetLastError();
        if (error == ERROR_ACCESS_DENIED && isOpenElsewhere(wideTo)) error = ERROR_SHARING_VIOLATION;
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) break;
    }
    SetLastError(error);
    errno = windows::errnoFromLastError();
    return false;
}

bool removeFile(const std::string& name) {
    return ::_wunlink(windows::wide(name).c_str()) == 0;
}

std::string temporaryDirectory() {
    wchar_t buffer[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    if (length == 0 || length > MAX_PATH) return ".";
    std::wstring directory(buffer, length);
    // "C:\Temp\" without its separator, as the callers add one.
    if (directory.size() > 3 && (directory.back() == L'\\' || directory.back() == L'/')) directory.pop_back();
    return windows::utf8(directory);
}

File openUnnamed(const std::string&) {
    errno = EOPNOTSUPP;
    return File();
}

bool linkUnnamed(const File&, const std::string&) {
    errno = EOPNOTSUPP;
    return false;
}

bool syncToDisk(const File& file) {
    return ::_commit(file.descriptor()) == 0;
}


bool copyRange(const File& source, const File& target, std::uint64_t offset, std::uint64_t end) {
    std::vector<char> buffer(offset < end ? copyBufferSize : 0);
    while (offset < end) {
        std::ptrdiff_t count = source.readAt(
            buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), end - offset)), offset);
        if (count <= 0) {
            if (count == 0) errno = EIO;
            return false;
        }
        if (!target.writeAll(std::string_view(buffer.data(), static_cast<std::size_t>(count)))) return false;
        offset += static_cast<std::uint64_t>(count);
    }
    return true;
}

void randomBytes(unsigned char* bytes, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        unsigned int value = 0;
        if (rand_s(&value) != 0) value = static_cast<unsigned int>(GetCurrentProcessId() ^ GetTickCount() ^ i);
        bytes[i] = static_cast<unsigned char>(value);
    }
}

}  // namespace platform
