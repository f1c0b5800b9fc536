// Form field lists: the request fields of one operation, and their encoding.
//
// encode() writes the names in ascending byte order, each name's values in the
// order added, as name=value pairs joined by "&". Letters, digits and "-_.~"
// stay as they are, a space becomes "+", every other byte "%XX" (capital hex).
#pragma once

#include "tarnlink/private_header.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tarnlink {

std::string formEscape(std::string_view text);

class FormFields {
public:
    // Appends value to the list of name, making the list when name is new.
    void add(const std::string& name, std::string value);

    std::string encode() const;

    // The value dump: map[name:[value ...] ...].
    std::string dump() const;

private:
    std::map<std::string, std::vector<std::string>> fields_;
};

}  // namespace tarnlink
