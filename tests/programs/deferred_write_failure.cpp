// Loaded into tarnbuild by the download tests (LD_PRELOAD): closing a file
// whose name holds ".tarnbuild-" fails with EIO, as a network file system
// reports a write it had deferred. The file is closed all the same.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

extern "C" int close(int descriptor) {
    using Close = int (*)(int);
    static const auto realClose = reinterpret_cast<Close>(dlsym(RTLD_NEXT, "close"));
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    char target[4096];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    const bool deferred = length > 0 && std::string_view(target, static_cast<std::size_t>(length)).find(".tarnbuild-") !=
                                            std::string_view::npos;
    const int result = realClose(descriptor);
    if (deferred && result == 0) {
        errno = EIO;
        return -1;
    }
    return result;
}
