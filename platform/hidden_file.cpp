/*
 * Creates a new file under a random hidden name, drawing another name whenever the exclusive open
 * finds the current one taken.
 */
#include "platform/hidden_file.hpp"

#include <cerrno>

#include "platform/file_system.hpp"

namespace platform {
namespace {

std::string randomLetters() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[8] = {};
    // Only uniqueness matters here, and the exclusive creation guards it.
    randomBytes(bytes, sizeof bytes);
    std::string suffix;
    // The array's size counts its closing null, so the modulus is 62 and no null enters the name.
    for (unsigned char byte : bytes) suffix += letters[byte % (sizeof letters - 1)];
    return suffix;
}

}  // namespace

std::string hiddenName(const std::string& base) {
    const std::string tail = ".tarnbuild-" + randomLetters();
    std::string name(1, '.');
    // The tail takes 19 bytes and the dot one, so a longer base is cut to 235.
    name.append(base, 0, 255 - 1 - tail.size());
    name.append(tail);
    return name;
}

HiddenFile createHiddenFile(const std::string& directory, const std::string& base, unsigned permissions) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = hiddenName(base);
        File file = openFile(joinName(directory, name), ReadWrite | Create | Exclusive | NoFollow, permissions);
        if (file) return {std::move(name), std::move(file)};
        // Other errors would meet a fresh name too, so they end the loop at once.
        if (errno != EEXIST) return {{}, File(), errno};
    }
    return {{}, File(), EEXIST};
}

}  // namespace platform
