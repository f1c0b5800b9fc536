// The log lines of one client's call: made in pieces, hidden with the
// client's secrets, and handed to the caller's callback (or dropped).
#pragma once

#include "tarnlink/private_header.hpp"

#include <string_view>

#include "tarnlink/tarnlink.hpp"
#include "text/secret_set.hpp"

namespace tarnlink {

class ClientLog {
public:
    // callback may be empty: the lines go nowhere.
    ClientLog(const text::SecretSet& secrets, LogCallback callback, bool debug)
        : secrets_(secrets), callback_(std::move(callback)), debug_(debug) {}

    bool debug() const { return debug_; }

    void line(LogLevel level, std::string_view text) const {
        lineFrom(level, [text](const LogPieceSink& sink) { sink(text); });
    }
    void lineFrom(LogLevel level, const LogLine& source) const {
        if (!callback_) return;
        if (secrets_.empty()) {
            callback_(level, source);
            return;
        }
        // Each piece is hidden on its own, as it comes: a secret lies inside
        // one piece because every source hands each value whole.
        callback_(level, [this, &source](const LogPieceSink& sink) {
            source([this, &sink](std::string_view piece) { secrets_.scan(piece, sink); });
        });
    }
    // Debug lines only in debug mode.
    void debugLine(std::string_view text) const {
        if (debug_) line(LogLevel::Debug, text);
    }
    void debugLineFrom(const LogLine& source) const {
        if (debug_) lineFrom(LogLevel::Debug, source);
    }

private:
    const text::SecretSet& secrets_;
    LogCallback callback_;
    bool debug_;
};

}  // namespace tarnlink
