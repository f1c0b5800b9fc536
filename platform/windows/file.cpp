#include "platform/file.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/windows/wide.hpp"

namespace platform {
namespace {

// The largest count one CRT read or write takes.
constexpr std::size_t largestTransfer = INT_MAX;

DWORD creationDisposition(unsigned flags) {
    if ((flags & Create) && (flags & Exclusive)) return CREATE_NEW;
    if ((flags & Create) && (flags & Truncate)) return CREATE_ALWAYS;
    if (flags & Create) return OPEN_ALWAYS;
    if (flags & Truncate) return TRUNCATE_EXISTING;
    return OPEN_EXISTING;
}

// For NoFollow: ELOOP when the opened file is a reparse point, else 0 once
// the file is truncated as asked, or the errno value of a failure.
int refuseLink(HANDLE handle, bool truncate) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle, &info)) return windows::errnoFromLastError();
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ELOOP;
    if (truncate && !SetEndOfFile(handle)) return windows::errnoFromLastError();
    return 0;
}

}  // namespace

void File::reset(int descriptor) {
    if (descriptor_ >= 0) ::_close(descriptor_);
    descriptor_ = descriptor;
}

std::ptrdiff_t File::read(char* buffer, std::size_t size) const {
    return ::_read(descriptor_, buffer, static_cast<unsigned>(std::min(size, largestTransfer)));
}

std::ptrdiff_t File::readAt(char* buffer, std::size_t size, std::uint64_t offset) const {
    // The CRT has no positioned read; the files read this way are read by
    // nothing else at the same time.
    if (::_lseeki64(descriptor_, static_cast<__int64>(offset), SEEK_SET) < 0) return -1;
    return read(buffer, size);
}

bool File::writeAll(std::string_view bytes) const {
    while (!bytes.empty()) {
        int count = ::_write(descriptor_, bytes.data(), static_cast<unsigned>(std::min(bytes.size(), largestTransfer)));
        if (count < 0) return false;
        if (count == 0) {
            errno = ENOSPC;  // a full disk shows as a write of nothing
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

int File::close() {
    // The CRT takes a bad descriptor for a programming error and ends the
    // process: a file closed already is answered here.
    if (descriptor_ < 0) {
        errno = EBADF;
        return -1;
    }
    return ::_close(std::exchange(descriptor_, -1));
}

// Through CreateFileW for the UTF-16 name and for FILE_SHARE_DELETE, without
// which a file that is open could not be replaced or renamed. The handle is
// not inherited, and the descriptor is binary.
//
// NoFollow opens a reparse point itself (FILE_FLAG_OPEN_REPARSE_POINT) and
// then refuses it with ELOOP: a symbolic link, a junction, or any other
// reparse point, which statusOf calls a link too. Truncating waits until the
// file is known to be no link, so that a link is never changed either.
File openFile(const std::string& name, unsigned flags, unsigned permissions) {
    const DWORD access = (flags & ReadWrite)   ? GENERIC_READ | GENERIC_WRITE
                         : (flags & WriteOnly) ? GENERIC_WRITE
                                               : GENERIC_READ;
    const bool noFollow = (flags & NoFollow) != 0;
    DWORD disposition = creationDisposition(flags);
    const bool truncateAfterCheck = noFollow && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
    if (truncateAfterCheck) disposition = disposition == CREATE_ALWAYS ? OPEN_ALWAYS : OPEN_EXISTING;
    const DWORD attributes = ((permissions & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY) |
                             (noFollow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    // The wide name outlives the call, so that nothing runs between the call
    // and GetLastError.
    const std::wstring wideName = windows::wide(name);
    HANDLE handle = CreateFileW(wideName.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        errno = windows::errnoFromLastError();
        return File();
    }
    if (noFollow) {
        if (const int error = refuseLink(handle, truncateAfterCheck)) {
            CloseHandle(handle);
            errno = error;
            return File();
        }
    }
    const int mode = _O_BINARY | ((flags & (ReadWrite | WriteOnly)) ? 0 : _O_RDONLY);
    const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), mode);
    if (descriptor < 0) {
        CloseHandle(handle);
        errno = EMFILE;
    }
    return File(descriptor);
}

}  // namespace platform
