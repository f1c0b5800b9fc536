// A new file beside another under a hidden, unused name, for bytes that are
// written whole before they take the other's place in one rename: the
// library's downloads (tarnlink/output/temporary_file.hpp), the
// certificate files (certificates/file_write.cpp) and tarnsim's ready file.
#pragma once

#include <string>

#include "platform/file.hpp"

namespace platform {

// ".BASE.tarnbuild-XXXXXXXX" with fresh random letters, within the usual
// 255-byte limit of a name.
std::string hiddenName(const std::string& base);

struct HiddenFile {
    std::string name;  // in the directory; empty on failure
    File file;
    int error = 0;  // the errno value on failure
};

// Creates a file under a hidden name in `directory`, exclusively and not
// through a symbolic link, with `permissions` less the umask, trying fresh
// names while one is taken. Removing it again is the caller's part.
HiddenFile createHiddenFile(const std::string& directory, const std::string& base, unsigned permissions = 0666);

}  // namespace platform
