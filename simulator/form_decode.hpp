// Decoding of application/x-www-form-urlencoded texts: request bodies of the
// POST endpoints and the query of the download request.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnsim {

// Field name to its values, in the order they stood in the text.
using FormFields = std::map<std::string, std::vector<std::string>>;

// Splits `text` at "&" into pairs, each at its first "=" into name and value
// (a pair without "=" has an empty value; empty pairs are skipped), and
// decodes "+" as a space and "%XX" as the byte XX in both. Returns nullopt
// when a "%" is not followed by two hexadecimal digits.
std::optional<FormFields> decodeForm(std::string_view text);

// The first value of `name`, or nullopt when the field is absent.
std::optional<std::string> firstValue(const FormFields& fields, const std::string& name);

}  // namespace tarnsim
