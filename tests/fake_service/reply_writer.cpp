#include "fake_service/reply_writer.hpp"

#include "fake_service/gzip.hpp"

#include <httplib.h>

#include <algorithm>
#include <cstdio>

namespace fake {
namespace {

std::string hex(std::size_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", value);
    return text;
}

// `payload` in chunked transfer coding, ending with the zero-size chunk.
std::string chunkFramed(std::string_view payload, std::size_t chunkSize) {
    const std::size_t step = chunkSize == 0 ? payload.size() : chunkSize;
    std::string framed;
    for (std::size_t at = 0; at < payload.size(); at += step) {
        const auto piece = payload.substr(at, step);
        framed += hex(piece.size()) + "\r\n";
        framed += piece;
        framed += "\r\n";
    }
    return framed + "0\r\n\r\n";
}

bool isFramingHeader(const std::string& name, bool gzip) {
    return sameHeaderName(name, "Content-Length") || sameHeaderName(name, "Transfer-Encoding") ||
           sameHeaderName(name, "Connection") || (gzip && sameHeaderName(name, "Content-Encoding"));
}

// Writes `bytes` once. Returning false after a complete write makes the
// server library close the connection, which is how closeConnection works.
httplib::ContentProviderWithoutLength writeOnce(std::string bytes, bool thenClose) {
    return [bytes = std::move(bytes), thenClose](std::size_t, httplib::DataSink& sink) {
        if (!bytes.empty() && !sink.write(bytes.data(), bytes.size())) {
            return false;
        }
        sink.done();
        return !thenClose;
    };
}

}  // namespace

std::optional<std::string> replyProblem(const Reply& reply) {
    for (const auto& [name, value] : reply.headers) {
        if (isFramingHeader(name, reply.gzip)) {
            return "fake service: Reply.headers must not contain " + name +
                   "; it comes from the body, chunked, gzip and closeConnection fields\n";
        }
    }
    return std::nullopt;
}

void fillResponse(const Reply& reply, httplib::Response& response) {
    response.status = reply.status;
    std::string payload = reply.gzip ? gzipCompress(reply.body) : reply.body;
    if (reply.chunked) {
        payload = chunkFramed(payload, reply.chunkSize);
    }

    auto headers = reply.headers;
    if (!payload.empty() || reply.closeConnection) {
        // The provider call adds the Content-Type header, so the first one
        // given moves there and keeps its place ahead of any repeats.
        const auto contentType = std::ranges::find_if(
            headers, [](const Header& header) { return sameHeaderName(header.first, "Content-Type"); });
        std::string type = "text/plain";
        if (contentType != headers.end()) {
            type = contentType->second;
            headers.erase(contentType);
        }
        response.set_content_provider(type, writeOnce(payload, reply.closeConnection));
    }
    for (const auto& [name, value] : headers) {
        response.headers.emplace(name, value);
    }
    if (reply.gzip) {
        response.headers.emplace("Content-Encoding", "gzip");
    }
    if (reply.chunked) {
        response.headers.emplace("Transfer-Encoding", "chunked");
    } else {
        response.headers.emplace("Content-Length", std::to_string(payload.size()));
    }
    if (reply.closeConnection) {
        response.headers.emplace("Connection", "close");
    }
}

}  // namespace fake
