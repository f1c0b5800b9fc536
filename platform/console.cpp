// The parts of the console that are the same on every system; the rest is
// in posix/console.cpp and windows/console.cpp.
#include "platform/console.hpp"

namespace platform {

std::optional<std::string> readLineAsIs(std::FILE* stream) {
    std::string line;
    for (;;) {
        int c = std::fgetc(stream);
        if (c == EOF) {
            if (line.empty() || std::ferror(stream)) return std::nullopt;
            return line;
        }
        if (c == '\n') return line;
        line.push_back(static_cast<char>(c));
    }
}

}  // namespace platform
