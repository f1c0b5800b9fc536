// Credentials from a netrc file, the format ftp, curl and git read:
//
//   machine HOST login NAME password SECRET
//   default login NAME password SECRET
//
// Tokens are separated by white space (line breaks included); a token may be
// written in double quotes, with \" and \\ inside; "#" at the start of a
// token begins a comment to the end of the line; "account" takes a value
// that is ignored; "macdef NAME" takes the lines up to the next empty line
// as a macro, skipped. Host names compare without regard to ASCII case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnci {

struct NetrcEntry {
    std::string machine{};  // empty for "default"
    bool isDefault = false;
    std::string login{};
    std::string password{};
    bool hasPassword = false;
};

struct NetrcParse {
    std::vector<NetrcEntry> entries{};
    // Why the text is not a netrc file; it never quotes a token, so that no
    // password reaches a message.
    std::string problem{};
};

NetrcParse parseNetrc(std::string_view text);

// The entry for `host`: the first machine entry of that name whose login is
// `user` (any login when `user` is empty), else the default entry on the
// same terms; nullopt when none fits.
std::optional<NetrcEntry> findNetrcEntry(const std::vector<NetrcEntry>& entries, std::string_view host,
                                         std::string_view user);

}  // namespace tarnci
