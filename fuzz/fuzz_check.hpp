// The fuzz targets' assertion: a broken property aborts, which libFuzzer
// records as a crash and saves the input that caused it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tarnfuzz {

inline void check(bool holds, std::string_view property, std::string_view detail = {}) {
    if (holds) {
        return;
    }
    std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(property.size()), property.data());
    if (!detail.empty()) {
        std::fprintf(stderr, "  detail: %.*s\n", static_cast<int>(detail.size()), detail.data());
    }
    std::abort();
}

}  // namespace tarnfuzz
