#include "tarnlink/output/output_target.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "text/utf8.hpp"
#include "text/visible_text.hpp"

namespace tarnlink {
namespace {

Error systemError(const std::string& what, const std::string& name, int error) {
    return Error{what + " " + name + ": " + std::strerror(error), ErrorKind::File};
}

bool holdsControlCharacter(const std::string& name) {
    return std::any_of(name.begin(), name.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// A C1 control, a line or paragraph separator or a bidirectional control,
// in UTF-8; or a byte outside well-formed UTF-8, which a terminal may read
// as a C1 control.
bool holdsHiddenFormat(std::string_view name) {
    for (std::size_t at = 0; at < name.size();) {
        const text::DecodedRune rune = text::decodeUtf8(name.substr(at));
        if (rune.length == 0) {
            const auto byte = static_cast<unsigned char>(name[at]);
            if (byte >= 0x80 && byte <= 0x9F) return true;
            ++at;
            continue;
        }
        if (text::isHiddenFormat(rune.codePoint)) return true;
        at += rune.length;
    }
    return false;
}

using platform::FileKind;

const char* kindText(FileKind kind) {
    switch (kind) {
        case FileKind::SymbolicLink: return "a symbolic link";
        case FileKind::Directory: return "a directory";
        case FileKind::Fifo: return "a FIFO";
        case FileKind::Socket: return "a socket";
        case FileKind::Device:
        case FileKind::BlockDevice: return "a device";
        default: return "not a regular file";
    }
}

void splitPath(OutputTarget& target) {
    auto [directory, base] = platform::splitName(target.path);
    target.directory = std::move(directory);
    target.base = std::move(base);
}

// The way to write a file of this status (a missing one is made new).
WriteWay wayFor(const std::optional<platform::FileStatus>& status) {
    if (!status) return WriteWay::Replace;
    return status->kind == FileKind::Regular && status->links == 1 ? WriteWay::Replace : WriteWay::InPlace;
}

// Opens the current file for the comparison and reads its status; `flags`
// adds NoFollow for the service's names. NonBlocking: opening a FIFO must
// not wait for a writer.
void openExisting(OutputTarget& target, unsigned flags) {
    target.existing = platform::openFile(target.path, platform::ReadOnly | platform::NonBlocking | flags);
    target.status = target.existing ? platform::statusOf(target.existing) : platform::statusOf(target.path, true);
}

std::pair<OutputTarget, std::optional<Error>> userOutput(const std::string& output) {
    OutputTarget target;
    target.name = output;
    target.path = output;
    // A NUL byte would cut the name short; a trailing slash names a directory.
    if (output.find('\0') != std::string::npos) {
        target.afterDownload = systemError("open", output, EINVAL);
        return {std::move(target), std::nullopt};
    }
    if (output.back() == '/') {
        target.afterDownload = systemError("open", output, EISDIR);
        return {std::move(target), std::nullopt};
    }
    // A pipe, FIFO or character device is written straight, and never
    // opened for reading: holding its read end would keep a writer from
    // learning that the reader has gone.
    if (auto followed = platform::statusOf(output, true);
        followed && (followed->kind == FileKind::Fifo || followed->kind == FileKind::Device)) {
        target.status = followed;
        target.way = WriteWay::Stream;
        return {std::move(target), std::nullopt};
    }
    // A symbolic link stays; the file it leads to is replaced.
    auto link = platform::statusOf(output, false);
    bool isLink = link && link->kind == FileKind::SymbolicLink;
    if (isLink) {
        if (auto resolved = platform::resolvedName(output)) target.path = *resolved;
    }
    splitPath(target);
    openExisting(target, 0);
    if (target.status && target.status->kind == FileKind::Directory) {
        target.afterDownload = systemError("open", output, EISDIR);
    }
    target.way = wayFor(target.status);
    // A link that leads nowhere yet: the file is made where it leads.
    if (isLink && target.path == output) target.way = WriteWay::InPlace;
    return {std::move(target), std::nullopt};
}

std::pair<OutputTarget, std::optional<Error>> serviceOutput(const std::string& binary, const std::string& directory) {
    OutputTarget target;
    const std::string component = lastComponent(binary);
    target.name = directory.empty() || component.empty() ? component : platform::joinName(directory, component);
    target.path = target.name;
    target.chosenByService = true;
    splitPath(target);
    auto refuse = [&target, &component](const std::string& why) {
        Error error{"refusing the file name \"" + component + "\" chosen by the service: " + why, ErrorKind::File};
        return std::pair{std::move(target), std::optional<Error>(std::move(error))};
    };
    if (component.empty()) {
        target.afterDownload = systemError("open", target.name, ENOENT);
        return {std::move(target), std::nullopt};
    }
    if (component.front() == '.') return refuse("it begins with \".\"");
    if (holdsControlCharacter(component) || holdsHiddenFormat(component)) {
        return refuse("it holds a control character");
    }
    if (!platform::isSingleComponent(component)) return refuse("it names a drive or a stream");

    auto entry = platform::statusOf(target.path, false);
    if (!entry) return {std::move(target), std::nullopt};  // a new file
    if (entry->kind == FileKind::Directory) {
        target.afterDownload = systemError("open", target.name, EISDIR);
        return {std::move(target), std::nullopt};
    }
    if (entry->kind != FileKind::Regular) return refuse(std::string("it is ") + kindText(entry->kind));
    openExisting(target, platform::NoFollow);
    if (!target.existing) target.status = entry;  // unreadable: no comparison
    // It must still be the regular file just seen.
    if (target.status && (target.status->kind != FileKind::Regular || target.status->inode != entry->inode ||
                          target.status->device != entry->device)) {
        return refuse("it changed while it was looked at");
    }
    target.way = wayFor(target.status);
    return {std::move(target), std::nullopt};
}

}  // namespace

std::string lastComponent(const std::string& binary) {
    std::size_t separator = binary.find_last_of("/\\");
    return separator == std::string::npos ? binary : binary.substr(separator + 1);
}

std::pair<OutputTarget, std::optional<Error>> resolveOutput(const std::string& output, const std::string& binary,
                                                            const std::string& directory) {
    return output.empty() ? serviceOutput(binary, directory) : userOutput(output);
}

}  // namespace tarnlink
