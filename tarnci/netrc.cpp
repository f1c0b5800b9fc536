/*
 * Parses netrc text into entries and picks the one that fits a host and user. Tokens walks the
 * text once with a single position; parseNetrc reads a keyword, then its value where it takes one,
 * and fills the entry begun last. Any problem stops the parse and discards the entries, so a
 * caller gets either a full list or a reason. findNetrcEntry then searches such a list without
 * changing it.
 */
#include "tarnci/netrc.hpp"

#include "text/ascii.hpp"

namespace tarnci {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Reads the tokens of a netrc text one at a time.
class Tokens {
public:
    explicit Tokens(std::string_view text) : text_(text) {}

    // The next token, or nullopt at the end; `problem` is set for a quote
    // that does not close.
    std::optional<std::string> next(std::string& problem) {
        skipSpaceAndComments();
        if (at_ >= text_.size()) return std::nullopt;
        // Only a quote at the start of a token opens a quoted one; a quote further in is kept as
        // an ordinary character.
        if (text_[at_] == '"') return quoted(problem);
        const std::size_t begin = at_;
        while (at_ < text_.size() && !isSpace(text_[at_])) ++at_;
        return std::string(text_.substr(begin, at_ - begin));
    }

    // Skips a macro's body: everything up to and including the next empty
    // line (two line feeds in a row), or the end.
    void skipMacro() {
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;  // the rest of the macdef line
        // The search starts at the line feed ending the macdef line, so an empty line directly
        // below it already closes the macro. The macro's name is never read as a token; it goes
        // with the rest of that line.
        const std::size_t end = text_.find("\n\n", at_);
        at_ = end == std::string_view::npos ? text_.size() : end + 2;
    }

private:
    void skipSpaceAndComments() {
        // Loops because a comment may be followed by more white space and further comments. "#"
        // counts only where a token would begin, so "pa#ss" stays one token.
        for (;;) {
            while (at_ < text_.size() && isSpace(text_[at_])) ++at_;
            if (at_ >= text_.size() || text_[at_] != '#') return;
            while (at_ < text_.size() && text_[at_] != '\n') ++at_;
        }
    }

    std::optional<std::string> quoted(std::string& problem) {
        std::string token;
        for (++at_; at_ < text_.size(); ++at_) {
            char c = text_[at_];
            if (c == '"') {
                ++at_;
                return token;
            }
            // A backslash makes the next character literal, so an escaped quote does not close the
            // token. As the very last character of the text it stands for itself, and the token is
            // then reported as not ended.
            if (c == '\\' && at_ + 1 < text_.size()) c = text_[++at_];
            token.push_back(c);
        }
        problem = "a quoted token does not end";
        return std::nullopt;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

}  // namespace

NetrcParse parseNetrc(std::string_view text) {
    NetrcParse parse;
    Tokens tokens(text);
    // Points into `parse.entries`, whose growth may move the elements. Each emplace_back below
    // also resets this pointer, so it does not outlive such a move.
    NetrcEntry* current = nullptr;
    for (;;) {
        auto keyword = tokens.next(parse.problem);
        // Reached at the end of the text and also after an unclosed quote; in the second case
        // `problem` is set, and the check after the loop drops the entries.
        if (!keyword) break;
        if (*keyword == "macdef") {
            tokens.skipMacro();
            continue;
        }
        // Takes no value, so it must be handled before the next token is read; otherwise the
        // "login" after it would be swallowed.
        if (*keyword == "default") {
            current = &parse.entries.emplace_back(NetrcEntry{.isDefault = true});
            continue;
        }
        auto value = tokens.next(parse.problem);
        if (!value) {
            if (parse.problem.empty()) parse.problem = "\"" + *keyword + "\" has no value";
            break;
        }
        if (*keyword == "machine") {
            current = &parse.entries.emplace_back(NetrcEntry{.machine = std::move(*value)});
        } else if (*keyword == "login" || *keyword == "password" || *keyword == "account") {
            if (!current) {
                parse.problem = "\"" + *keyword + "\" comes before any machine";
                break;
            }
            if (*keyword == "login") current->login = std::move(*value);
            if (*keyword == "password") {
                current->password = std::move(*value);
                current->hasPassword = true;
            }
        } else {
            // Not quoted: an unknown word may be a password out of place.
            parse.problem = "an unknown keyword";
            break;
        }
    }
    if (!parse.problem.empty()) parse.entries.clear();
    return parse;
}

std::optional<NetrcEntry> findNetrcEntry(const std::vector<NetrcEntry>& entries, std::string_view host,
                                         std::string_view user) {
    auto fits = [&user](const NetrcEntry& entry) { return user.empty() || entry.login == user; };
    // Two passes, so that a machine entry wins even when a default entry stands before it in the
    // file.
    for (const NetrcEntry& entry : entries) {
        if (!entry.isDefault && text::equalsIgnoringAsciiCase(entry.machine, host) && fits(entry)) return entry;
    }
    for (const NetrcEntry& entry : entries) {
        if (entry.isDefault && fits(entry)) return entry;
    }
    return std::nullopt;
}

}  // namespace tarnci
