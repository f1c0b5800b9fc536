// Value dumps of text lists and of maps from a text to a text list, shared
// by the form field list and the HTTP header maps.
#pragma once

#include "tarnlink/private_header.hpp"

#include <map>
#include <string>
#include <vector>

namespace tarnlink {

// "[a b c]", or "[]" when empty.
inline std::string dumpTextList(const std::vector<std::string>& list) {
    std::string text = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i > 0) text.push_back(' ');
        text += list[i];
    }
    return text + "]";
}

// "map[name:[a b] other:[c]]", entries in key order.
inline std::string dumpTextListMap(const std::map<std::string, std::vector<std::string>>& map) {
    std::string text = "map[";
    bool firstEntry = true;
    for (const auto& [name, values] : map) {
        if (!firstEntry) text.push_back(' ');
        firstEntry = false;
        text += name + ":" + dumpTextList(values);
    }
    return text + "]";
}

}  // namespace tarnlink
