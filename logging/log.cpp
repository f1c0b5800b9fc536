#include "logging/log.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/console.hpp"
#include "text/secret_set.hpp"
#include "text/visible_text.hpp"

namespace logging {
namespace {

// The size at which a line's rendered part is written out.
constexpr std::size_t writeSize = 64 * 1024;

// Lines from threads that write at once must not interleave; the streams
// are the process's, so the lock is too.
std::mutex& streamLock() {
    static std::mutex lock;
    return lock;
}

const text::SecretSet& noSecrets() {
    static const text::SecretSet none;
    return none;
}

std::string timestampPrefix() {
    std::time_t now = std::time(nullptr);
    const std::tm local = platform::localTime(now);
    char buffer[32];
    std::size_t length = std::strftime(buffer, sizeof buffer, "%Y/%m/%d %H:%M:%S ", &local);
    return std::string(buffer, length);
}

// The end of the next slice of `text` from `at`: about writeSize bytes, and
// never inside a UTF-8 sequence, so the terminal form sees whole characters.
std::size_t sliceEnd(std::string_view text, std::size_t at) {
    std::size_t end = std::min(text.size(), at + writeSize);
    for (int extra = 0; extra < 3 && end < text.size(); ++extra) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0U) != 0x80U) break;
        ++end;
    }
    return end;
}

// Renders one line into a stream in bounded pieces: secrets hidden, the
// terminal form on a terminal, and a final line feed unless the text ends
// with one.
class LineWriter {
public:
    LineWriter(std::FILE* stream, const text::SecretSet& secrets)
        : stream_(stream), secrets_(secrets), terminal_(platform::isTerminal(stream)) {}

    void put(std::string_view piece) {
        if (piece.empty()) return;
        if (pendingLineFeed_) {
            append("\n");
            pendingLineFeed_ = false;
        }
        // One line feed at the very end is the line's own end.
        if (piece.back() == '\n') {
            piece.remove_suffix(1);
            pendingLineFeed_ = true;
        }
        if (secrets_.empty()) {
            append(piece);
        } else {
            secrets_.scan(piece, [this](std::string_view part) { append(part); });
        }
    }

    void finish() {
        buffer_.push_back('\n');
        flush();
    }

    void appendRaw(std::string_view bytes) { buffer_.append(bytes); }

private:
    void append(std::string_view text) {
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = sliceEnd(text, at);
            if (terminal_) {
                text::appendForTerminal(buffer_, text.substr(at, end - at));
            } else {
                buffer_.append(text.substr(at, end - at));
            }
            at = end;
            if (buffer_.size() >= writeSize) flush();
        }
    }

    void flush() {
        std::fwrite(buffer_.data(), 1, buffer_.size(), stream_);
        buffer_.clear();
    }

    std::FILE* stream_;
    const text::SecretSet& secrets_;
    bool terminal_;
    bool pendingLineFeed_ = false;
    std::string buffer_;
};

void writeLogLine(const text::SecretSet& secrets, const LineSource& source) {
    const std::lock_guard guard(streamLock());
    std::fflush(stdout);
    LineWriter writer(stderr, secrets);
    writer.appendRaw(timestampPrefix());
    source([&writer](std::string_view piece) { writer.put(piece); });
    writer.finish();
    std::fflush(stderr);
}

LineSource whole(std::string_view text) {
    return [text](const PieceSink& sink) { sink(text); };
}

}  // namespace

void endAfterFatal() {
    std::fflush(stdout);
    // No clean-up runs after a fatal log: the process ends where it failed.
    std::_Exit(1);
}

void logLine(const text::SecretSet& secrets, std::string_view text) {
    writeLogLine(secrets, whole(text));
}

void logLineFrom(const text::SecretSet& secrets, const LineSource& source) {
    writeLogLine(secrets, source);
}

void fatal(const text::SecretSet& secrets, std::string_view text) {
    writeLogLine(secrets, whole(text));
    endAfterFatal();
}

void fatalFrom(const text::SecretSet& secrets, const LineSource& source) {
    writeLogLine(secrets, source);
    endAfterFatal();
}

void logLine(std::string_view text) {
    writeLogLine(noSecrets(), whole(text));
}

void logLineFrom(const LineSource& source) {
    writeLogLine(noSecrets(), source);
}

void fatal(std::string_view text) {
    writeLogLine(noSecrets(), whole(text));
    endAfterFatal();
}

void printLine(const text::SecretSet& secrets, std::string_view text) {
    int failure = 0;
    {
        const std::lock_guard guard(streamLock());
        LineWriter writer(stdout, secrets);
        // Standard output's line is the text and its own line feed, whatever
        // the text ends with.
        writer.put(text);
        if (text.ends_with('\n')) writer.appendRaw("\n");
        writer.finish();
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) failure = errno != 0 ? errno : EIO;
    }
    // A reader that went away (SIGPIPE is ignored) or a full disk: the run
    // cannot deliver its output, and says so once.
    if (failure != 0) fatal(std::string("write standard output: ") + std::strerror(failure));
}

void exitProcess(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
    std::exit(status);  // lets LeakSanitizer check the run at exit
#else
    // Everything printed is out; the libraries' exit handlers would only
    // free what the system reclaims anyway, at a measurable cost per run.
    std::_Exit(status);
#endif
}

}  // namespace logging
