// The secrets one client holds (its password, its Basic token, the
// passwords in the addresses the user gave), hidden from every line written
// on its behalf. Only these exact strings are hidden; the rest of a line
// passes as it came.
//
// A line may carry a secret in any of the spellings that the requests and
// the service's answers use, and in mixtures of them: as written,
// percent-encoded (either hex case, and percent-encoded twice, "%2540" for
// "@"), form-encoded ("+" for a space), and JSON-escaped ("\/", "\"", "\\",
// "\n" and the like, and "\u0061" or a surrogate pair for any character).
// The matcher decodes these spellings as it scans instead of comparing with
// a list of encoded copies, so every mixture of them is found. A secret
// inside a Basic token is hidden by hiding the token, which is a secret of
// its own. Each hidden occurrence shows as "***".
//
// Very short secrets: a secret of fewer than shortestHiddenAlone bytes is
// not hidden wherever it occurs, since that would cut ordinary letters out of
// the service's text (a password "a" would take every "a"), and a password
// that short protects nothing anyway. A short password taken from an
// address is still hidden where it stands in its userinfo, "user:pw@".
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace text {

// The user name and password in an address's userinfo, as written (still
// percent-encoded). Found also when the address does not parse: the
// userinfo runs from after "://" (or the start, for an address without a
// scheme, as a proxy setting may be) to the last "@" before the path, or,
// for a password holding a raw "/", "?" or "#", to the last "@" of all.
struct AddressCredentials {
    std::string user;
    std::string password;
};
std::vector<AddressCredentials> credentialsInAddress(std::string_view address);

// Percent-decoding of a userinfo part ("p%40ss" -> "p@ss"); an escape
// that is not one stays as written.
std::string percentDecode(std::string_view text);

class SecretSet {
public:
    static constexpr std::size_t shortestHiddenAlone = 4;
    static constexpr std::string_view shown = "***";

    // Hides `secret` wherever it occurs, if it is at least
    // shortestHiddenAlone bytes long.
    void add(std::string_view secret);
    // Hides `secret` where it stands between `before` and `after`, which are
    // shown; for a short password in its userinfo.
    void addInContext(std::string_view before, std::string_view secret, std::string_view after);

    bool empty() const { return secrets.empty(); }

    // Calls `piece` with the text in order: the runs that hold no secret as
    // they are (views into `text`), and "***" for each secret. No copy of
    // the text is made.
    void scan(std::string_view text, const std::function<void(std::string_view)>& piece) const;

    // The text with every secret hidden, for short texts.
    std::string hide(std::string_view text) const;

private:
    struct Secret {
        std::string bytes;       // before + secret + after
        std::size_t keepBefore;  // bytes at the start that are shown
        std::size_t keepAfter;   // bytes at the end that are shown
    };
    struct Match {
        std::size_t hideFrom;
        std::size_t hideTo;
        std::size_t end;
    };

    // The matcher's work lists, made once for a whole scan: the positions
    // reached at each count of secret bytes matched.
    struct Scratch {
        struct State {
            std::size_t at;        // position in the text
            std::size_t hideFrom;  // where the hidden part begins, once known
            std::size_t hideTo;    // where it ends, once known
        };
        std::vector<std::vector<State>> levels;
    };

    bool matchAt(std::string_view text, std::size_t start, const Secret& secret, Match& match, Scratch& scratch) const;
    void noteFirstByte(const Secret& secret);

    std::vector<Secret> secrets;
    // The bytes a spelling of some secret can begin with.
    bool mayBegin[256] = {};
};

}  // namespace text
