// Reading a compile start request: which program or repository to build,
// and for which platform.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "simulator/form_decode.hpp"
#include "simulator/platforms.hpp"

namespace tarnsim {

struct CompileRequest {
    // The program's name: the "program" field, or the last path segment of
    // the "repo" address.
    std::string program{};
    bool repository = false;
    Platform platform{};
};

// Why a start request is refused; answered with a JSON "code" other than 200.
struct CompileRefusal {
    int code = 400;
    std::string message{};
};

// Checks the start form: a known "platform", and exactly one of "program"
// (a name without control characters, at most 100 bytes) or "repo" (an
// "http://" or "https://" address whose path ends in the repository's name).
std::variant<CompileRequest, CompileRefusal> readCompileRequest(const FormFields& fields);

// The repository name at the end of an address's path
// ("https://host/users/ada/code/blinky/" gives "blinky"); nullopt when the
// address has no such name or it holds characters other than letters,
// digits, "_", "-" and ".".
std::optional<std::string> repositoryName(std::string_view address);

}  // namespace tarnsim
