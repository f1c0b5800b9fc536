// Takes arbitrary bytes as the service's name for the binary and resolves
// the output name from it, as a run without -o does.
//
// Property: a name that is not refused names a plain, visible file in the
// current directory: not empty, no slash or backslash, no leading ".", no
// control character; or, empty, it fails as a file that cannot be opened.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "tarnlink/output/output_target.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using tarnfuzz::check;
    const std::string binary(reinterpret_cast<const char*>(data), size);
    auto [target, refusal] = tarnlink::resolveOutput("", binary);
    if (refusal) return 0;
    const std::string& name = target.name;
    check(target.chosenByService, "an empty -o leaves the name to the service");
    if (name.empty()) {
        check(target.afterDownload.has_value(), "an empty name fails");
        return 0;
    }
    check(name.find_first_of("/\\") == std::string::npos, "the name has no directory part", name);
    check(name.front() != '.', "the name is not hidden", name);
    for (char c : name) {
        auto byte = static_cast<unsigned char>(c);
        check(byte >= 0x20 && byte != 0x7f, "the name holds no control character", name);
    }
    check(target.path == name && target.directory == ".", "the file is in the current directory", name);
    return 0;
}
