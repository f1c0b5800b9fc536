#include "text/secret_set.hpp"

#include <algorithm>
#include <array>

#include "text/ascii.hpp"

namespace text {
namespace {

// One way to read the text at a position: the bytes it stands for and the
// number of text bytes it takes.
struct Unit {
    std::array<char, 4> bytes{};
    std::size_t count = 0;
    std::size_t length = 0;
};

// At most: as written, form-encoded space, percent escape, twice
// percent-encoded escape, JSON escape.
using Units = std::array<Unit, 5>;

int hexByte(std::string_view text, std::size_t at) {
    if (at + 2 > text.size()) return -1;
    const int high = hexDigitValue(text[at]);
    const int low = hexDigitValue(text[at + 1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

long hexQuad(std::string_view text, std::size_t at) {
    if (at + 4 > text.size()) return -1;
    long value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const int digit = hexDigitValue(text[at + i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

Unit singleByte(int byte, std::size_t length) {
    Unit unit;
    unit.bytes[0] = static_cast<char>(byte);
    unit.count = 1;
    unit.length = length;
    return unit;
}

Unit encodedCodePoint(char32_t codePoint, std::size_t length) {
    Unit unit;
    unit.length = length;
    auto put = [&unit](unsigned value) { unit.bytes[unit.count++] = static_cast<char>(value); };
    if (codePoint < 0x80) {
        put(codePoint);
    } else if (codePoint < 0x800) {
        put(0xC0 | (codePoint >> 6));
        put(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        put(0xE0 | (codePoint >> 12));
        put(0x80 | ((codePoint >> 6) & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    } else {
        put(0xF0 | (codePoint >> 18));
        put(0x80 | ((codePoint >> 12) & 0x3F));
        put(0x80 | ((codePoint >> 6) & 0x3F));
        put(0x80 | (codePoint & 0x3F));
    }
    return unit;
}

// "\uXXXX", or a surrogate pair "\uD83D\uDE00", at `at` (the backslash).
bool jsonCodePoint(std::string_view text, std::size_t at, Unit& unit) {
    const long first = hexQuad(text, at + 2);
    if (first < 0) return false;
    if (first >= 0xDC00 && first <= 0xDFFF) return false;
    if (first < 0xD800 || first > 0xDBFF) {
        unit = encodedCodePoint(static_cast<char32_t>(first), 6);
        return true;
    }
    if (at + 12 > text.size() || text[at + 6] != '\\' || text[at + 7] != 'u') return false;
    const long second = hexQuad(text, at + 8);
    if (second < 0xDC00 || second > 0xDFFF) return false;
    const auto combined = static_cast<char32_t>(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    unit = encodedCodePoint(combined, 12);
    return true;
}

bool jsonEscape(std::string_view text, std::size_t at, Unit& unit) {
    if (at + 1 >= text.size()) return false;
    static constexpr std::string_view names = "\"\\/bfnrt";
    static constexpr std::string_view meanings = "\"\\/\b\f\n\r\t";
    const char name = text[at + 1];
    if (name == 'u') return jsonCodePoint(text, at, unit);
    const std::size_t found = names.find(name);
    if (found == std::string_view::npos) return false;
    unit = singleByte(static_cast<unsigned char>(meanings[found]), 2);
    return true;
}

// Every reading of the text at `at`.
std::size_t unitsAt(std::string_view text, std::size_t at, Units& units) {
    std::size_t count = 0;
    const char c = text[at];
    units[count++] = singleByte(static_cast<unsigned char>(c), 1);
    if (c == '+') units[count++] = singleByte(' ', 1);
    if (c == '%') {
        if (const int byte = hexByte(text, at + 1); byte >= 0) units[count++] = singleByte(byte, 3);
        if (hexByte(text, at + 1) == '%') {
            if (const int byte = hexByte(text, at + 3); byte >= 0) units[count++] = singleByte(byte, 5);
        }
    }
    if (c == '\\') {
        Unit unit;
        if (jsonEscape(text, at, unit)) units[count++] = unit;
    }
    return count;
}

}  // namespace

std::string percentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const int byte = text[at] == '%' ? hexByte(text, at + 1) : -1;
        if (byte < 0) {
            decoded.push_back(text[at]);
            continue;
        }
        decoded.push_back(static_cast<char>(byte));
        at += 2;
    }
    return decoded;
}

std::vector<AddressCredentials> credentialsInAddress(std::string_view address) {
    if (const std::size_t scheme = address.find("://"); scheme != std::string_view::npos) {
        address.remove_prefix(scheme + 3);
    }
    std::vector<std::string_view> userinfos;
    const std::string_view authority = address.substr(0, address.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        userinfos.push_back(authority.substr(0, at));
    }
    if (const std::size_t at = address.rfind('@'); at != std::string_view::npos) {
        if (userinfos.empty() || userinfos.front().size() != at) userinfos.push_back(address.substr(0, at));
    }
    std::vector<AddressCredentials> found;
    for (std::string_view userinfo : userinfos) {
        const std::size_t colon = userinfo.find(':');
        if (colon == std::string_view::npos) continue;
        found.push_back({std::string(userinfo.substr(0, colon)), std::string(userinfo.substr(colon + 1))});
    }
    return found;
}

void SecretSet::add(std::string_view secret) {
    if (secret.size() < shortestHiddenAlone) return;
    for (const Secret& known : secrets) {
        if (known.bytes == secret && known.keepBefore == 0 && known.keepAfter == 0) return;
    }
    secrets.push_back({std::string(secret), 0, 0});
    noteFirstByte(secrets.back());
}

void SecretSet::addInContext(std::string_view before, std::string_view secret, std::string_view after) {
    if (secret.empty()) return;
    std::string bytes = std::string(before) + std::string(secret) + std::string(after);
    for (const Secret& known : secrets) {
        if (known.bytes == bytes && known.keepBefore == before.size()) return;
    }
    secrets.push_back({std::move(bytes), before.size(), after.size()});
    noteFirstByte(secrets.back());
}

void SecretSet::noteFirstByte(const Secret& secret) {
    const auto first = static_cast<unsigned char>(secret.bytes.front());
    mayBegin[first] = true;
    mayBegin[static_cast<unsigned char>('%')] = true;
    mayBegin[static_cast<unsigned char>('\\')] = true;
    if (first == ' ') mayBegin[static_cast<unsigned char>('+')] = true;
}

// Follows every reading of the text from `start` that spells the secret, and
// keeps the one that ends furthest. The readings form a graph of (text
// position, bytes of the secret matched); every reading adds at least one
// byte, so the graph is walked level by level, one level per byte matched,
// each position visited once per level. A hostile text that offers too many
// readings is cut off at a fixed budget, which still covers a secret made of
// one repeated escapable byte (backslashes, whose escaped and plain readings
// double the positions at each level).
bool SecretSet::matchAt(std::string_view text, std::size_t start, const Secret& secret, Match& match,
                        Scratch& scratch) const {
    constexpr std::size_t none = std::string_view::npos;
    const std::size_t size = secret.bytes.size();
    const std::size_t hideEnd = size - secret.keepAfter;
    Units units;
    // Most positions fail on their first reading; they cost no more.
    const std::size_t firstCount = unitsAt(text, start, units);
    bool mayMatch = false;
    for (std::size_t i = 0; i < firstCount && !mayMatch; ++i) mayMatch = units[i].bytes[0] == secret.bytes[0];
    if (!mayMatch) return false;

    auto& levels = scratch.levels;
    if (levels.size() < size + 1) levels.resize(size + 1);
    levels[0].assign(1, {start, secret.keepBefore == 0 ? start : none, none});
    std::size_t highest = 0;
    std::size_t budget = 64 + 16 * size + (size + 1) * (size + 2) / 2;
    bool found = false;
    for (std::size_t matched = 0; matched <= highest; ++matched) {
        auto& level = levels[matched];
        // The first way found to each position is kept: equal positions
        // reached at equal counts continue alike.
        std::stable_sort(level.begin(), level.end(),
                         [](const Scratch::State& a, const Scratch::State& b) { return a.at < b.at; });
        level.erase(std::unique(level.begin(), level.end(),
                                [](const Scratch::State& a, const Scratch::State& b) { return a.at == b.at; }),
                    level.end());
        if (matched == size) {
            if (!level.empty()) {
                const Scratch::State& furthest = level.back();
                match = {furthest.hideFrom, furthest.hideTo, furthest.at};
                found = true;
            }
            level.clear();
            break;
        }
        for (const Scratch::State& state : level) {
            if (state.at >= text.size() || budget == 0) continue;
            --budget;
            const std::size_t count = unitsAt(text, state.at, units);
            for (std::size_t i = 0; i < count; ++i) {
                const Unit& unit = units[i];
                if (matched + unit.count > size) continue;
                if (!std::equal(unit.bytes.begin(), unit.bytes.begin() + static_cast<std::ptrdiff_t>(unit.count),
                                secret.bytes.begin() + static_cast<std::ptrdiff_t>(matched))) {
                    continue;
                }
                const std::size_t nextMatched = matched + unit.count;
                Scratch::State next{state.at + unit.length, state.hideFrom, state.hideTo};
                // A reading that stands for bytes on both sides of a shown part is
                // hidden whole: too much rather than too little.
                if (next.hideFrom == none && nextMatched > secret.keepBefore) next.hideFrom = state.at;
                if (next.hideTo == none && nextMatched >= hideEnd) next.hideTo = next.at;
                levels[nextMatched].push_back(next);
                highest = std::max(highest, nextMatched);
            }
        }
        level.clear();
    }
    for (std::size_t matched = 0; matched <= highest; ++matched) levels[matched].clear();
    return found;
}

void SecretSet::scan(std::string_view text, const std::function<void(std::string_view)>& piece) const {
    Scratch scratch;
    std::size_t shownFrom = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        if (!mayBegin[static_cast<unsigned char>(text[at])]) {
            ++at;
            continue;
        }
        Match best{};
        bool found = false;
        for (const Secret& secret : secrets) {
            Match match{};
            if (matchAt(text, at, secret, match, scratch) && (!found || match.end > best.end)) {
                best = match;
                found = true;
            }
        }
        if (!found) {
            ++at;
            continue;
        }
        if (best.hideFrom > shownFrom) piece(text.substr(shownFrom, best.hideFrom - shownFrom));
        piece(shown);
        shownFrom = best.hideTo;
        at = std::max(best.hideTo, at + 1);
    }
    if (shownFrom < text.size()) piece(text.substr(shownFrom));
}

std::string SecretSet::hide(std::string_view text) const {
    std::string out;
    scan(text, [&out](std::string_view piece) { out.append(piece); });
    return out;
}

}  // namespace text
