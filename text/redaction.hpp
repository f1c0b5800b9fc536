// Passwords inside addresses, hidden from every line we write: log lines,
// the programs' output and error texts. A repository address given to
// tarnbuild, a proxy setting or a redirect may carry one, and a service may
// echo an address back.
#pragma once

#include <string>
#include <string_view>

namespace text {

// `text` with the password of every address in it shown as "***":
// "Get http://user:secret@host/x: ..." -> "Get http://user:***@host/x: ...".
// An address is found by its "://", also as it is spelled inside a JSON
// string (":\/\/") and form-encoded ("%3A%2F%2F", where the password ends
// at "%40"): a service that echoes a repository address hands it back in
// those spellings. The user name stays.
std::string redactPasswords(std::string_view text);

// `text` with every occurrence of `address` (which may lack a scheme, as a
// proxy setting may) in its redacted form, and then redactPasswords.
std::string redactAddress(std::string_view text, std::string_view address);

}  // namespace text
