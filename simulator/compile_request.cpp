/*
 * Turns the decoded form fields of a start request into either a CompileRequest or a refusal with
 * a message for the client. readCompileRequest settles the platform first, then which of the two
 * sources was given, and hands over to programRequest or repositoryRequest for the check of the
 * name. Nothing is thrown for bad input: each failed check returns through refuse.
 */
#include "simulator/compile_request.hpp"

#include <algorithm>

#include "text/ascii.hpp"

namespace tarnsim {
namespace {

constexpr std::size_t longestProgramName = 100;

// Stricter than the check on program names, which may hold spaces and other printable characters.
bool isNameCharacter(char c) {
    return text::isAsciiAlphanumeric(c) || c == '_' || c == '-' || c == '.';
}

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative, count as
// below 0x20 and get accented names refused.
bool hasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string knownPlatformList() {
    std::string list;
    for (const auto& platform : knownPlatforms()) {
        if (!list.empty()) list += ", ";
        list += platform.id;
    }
    return list;
}

CompileRefusal refuse(std::string message) {
    return CompileRefusal{400, std::move(message)};
}

std::variant<CompileRequest, CompileRefusal> programRequest(const std::string& program, Platform platform) {
    if (program.empty()) return refuse("The program name is empty.");
    // The limit is in bytes and inclusive: 100 pass, 101 are refused.
    if (program.size() > longestProgramName || hasControlCharacter(program)) {
        return refuse("\"" + program + "\" is not a program name.");
    }
    return CompileRequest{program, false, platform};
}

std::variant<CompileRequest, CompileRefusal> repositoryRequest(const std::string& address, Platform platform) {
    auto name = repositoryName(address);
    if (!name) return refuse("\"" + address + "\" is not a repository address.");
    return CompileRequest{std::move(*name), true, platform};
}

}  // namespace

std::optional<std::string> repositoryName(std::string_view address) {
    // Stays empty when neither scheme matches. The search for "/" then finds nothing, so such an
    // address ends in nullopt without a check of its own.
    std::string_view rest;
    for (const std::string_view scheme : {"https://", "http://"}) {
        if (address.starts_with(scheme)) rest = address.substr(scheme.size());
    }
    rest = rest.substr(0, rest.find_first_of("?#"));
    const std::size_t pathStart = rest.find('/');
    if (pathStart == 0 || pathStart == std::string_view::npos) return std::nullopt;  // no host, or no path
    std::string_view path = rest.substr(pathStart);
    while (path.ends_with('/')) path.remove_suffix(1);
    const std::string_view name = path.substr(path.rfind('/') + 1);
    if (name.empty() || !std::all_of(name.begin(), name.end(), isNameCharacter)) return std::nullopt;
    return std::string(name);
}

std::variant<CompileRequest, CompileRefusal> readCompileRequest(const FormFields& fields) {
    const auto platformId = firstValue(fields, "platform");
    const auto program = firstValue(fields, "program");
    const auto repository = firstValue(fields, "repo");
    if (!platformId) return refuse("The platform is missing.");
    const auto platform = findPlatform(*platformId);
    if (!platform) {
        return refuse("Unknown platform \"" + *platformId + "\". Known platforms: " + knownPlatformList() + ".");
    }
    // Must come before the two single cases, or one of the fields would be silently ignored.
    if (program && repository) return refuse("Give either a program or a repository, not both.");
    if (repository) return repositoryRequest(*repository, *platform);
    if (program) return programRequest(*program, *platform);
    return refuse("The program or repository is missing.");
}

}  // namespace tarnsim
