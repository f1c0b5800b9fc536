#include "logging/failure_guard.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <new>
#include <typeinfo>

#include "platform/console.hpp"

namespace logging {
namespace {

// Appends text to buffer (bounded), keeping it on one line.
void append(char* buffer, std::size_t size, std::size_t& used, const char* text) {
    for (; *text != '\0' && used + 1 < size; ++text) {
        const char c = *text;
        buffer[used++] = (c == '\n' || c == '\r') ? ' ' : c;
    }
    buffer[used] = '\0';
}

// A fatal log written without allocating, since memory may be what ran out.
[[noreturn]] void fatalWithoutAllocating(const char* cause, const char* detail) {
    char line[512];
    std::size_t used = 0;
    std::time_t now = std::time(nullptr);
    const std::tm local = platform::localTime(now);
    used = std::strftime(line, sizeof line, "%Y/%m/%d %H:%M:%S ", &local);
    append(line, sizeof line - 1, used, cause);
    if (detail != nullptr && *detail != '\0') {
        append(line, sizeof line - 1, used, ": ");
        append(line, sizeof line - 1, used, detail);
    }
    line[used++] = '\n';
    std::fflush(stdout);
    // Standard error is unbuffered: the line goes out without a buffer.
    std::fwrite(line, 1, used, stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

void onAllocationFailure() {
    fatalWithoutAllocating("out of memory", nullptr);
}

void onUnhandledException() {
    if (std::exception_ptr current = std::current_exception()) {
        try {
            std::rethrow_exception(current);
        } catch (const std::bad_alloc&) {
            fatalWithoutAllocating("out of memory", nullptr);
        } catch (const std::exception& error) {
            fatalWithoutAllocating("unexpected failure", error.what());
        } catch (...) {
        }
    }
    fatalWithoutAllocating("unexpected failure", nullptr);
}

}  // namespace

void guardAgainstUnhandledFailures() {
    std::set_new_handler(onAllocationFailure);
    std::set_terminate(onUnhandledException);
}

}  // namespace logging
