#include "fake_service/reply_writer.hpp"

#include "fake_service/gzip.hpp"

#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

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

// Removes the first Content-Type from `headers` and returns its value, or
// "text/plain" without one. The provider call adds the Content-Type header,
// so the first one given moves there and keeps its place ahead of any repeats.
std::string takeContentType(std::vector<Header>& headers) {
    const auto contentType = std::ranges::find_if(
        headers, [](const Header& header) { return sameHeaderName(header.first, "Content-Type"); });
    if (contentType == headers.end()) {
        return "text/plain";
    }
    std::string type = contentType->second;
    headers.erase(contentType);
    return type;
}

// The body file goes out in pieces of this size: large enough that the
// server is never the slower side of a large download.
constexpr std::size_t filePiece = 256 * 1024;

// With the length given, the server library sends the provider's bytes as
// they are (no compression, no chunks) and writes the Content-Length itself.
// A file that cannot be read to its end ends the connection mid-body.
void fillFromFile(const Reply& reply, std::uintmax_t size, httplib::Response& response) {
    response.status = reply.status;
    auto headers = reply.headers;
    auto file = std::make_shared<std::ifstream>(reply.bodyFile, std::ios::binary);
    auto piece = std::make_shared<std::vector<char>>(filePiece);
    response.set_content_provider(size, takeContentType(headers),
                                  [file, piece](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      const std::size_t count = std::min(length, piece->size());
                                      if (!file->seekg(static_cast<std::streamoff>(offset)) ||
                                          !file->read(piece->data(), static_cast<std::streamsize>(count))) {
                                          return false;
                                      }
                                      return sink.write(piece->data(), count);
                                  });
    for (const auto& [name, value] : headers) {
        response.headers.emplace(name, value);
    }
}

// The size of the body file; nullopt when it cannot be read.
std::optional<std::uintmax_t> bodyFileSize(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || !std::ifstream(path, std::ios::binary)) {
        return std::nullopt;
    }
    return size;
}

}  // namespace

std::optional<std::string> replyProblem(const Reply& reply) {
    for (const auto& [name, value] : reply.headers) {
        if (isFramingHeader(name, reply.gzip)) {
            return "fake service: Reply.headers must not contain " + name +
                   "; it comes from the body, chunked, gzip and closeConnection fields\n";
        }
    }
    if (reply.bodyFile.empty()) {
        return std::nullopt;
    }
    if (!reply.body.empty() || reply.gzip || reply.chunked || reply.closeConnection) {
        return "fake service: Reply.bodyFile goes alone: no body, gzip, chunked or closeConnection with it\n";
    }
    if (!bodyFileSize(reply.bodyFile)) {
        return "fake service: cannot read Reply.bodyFile " + reply.bodyFile.string() + "\n";
    }
    return std::nullopt;
}

void fillResponse(const Reply& reply, httplib::Response& response) {
    if (!reply.bodyFile.empty()) {
        const auto size = bodyFileSize(reply.bodyFile);
        if (!size) {
            fillResponse(Reply::text(500, "fake service: cannot read Reply.bodyFile " + reply.bodyFile.string() + "\n"),
                         response);
            return;
        }
        // An empty file is an empty body, which needs no provider.
        if (*size > 0) {
            fillFromFile(reply, *size, response);
            return;
        }
    }
    response.status = reply.status;
    std::string payload = reply.gzip ? gzipCompress(reply.body) : reply.body;
    if (reply.chunked) {
        payload = chunkFramed(payload, reply.chunkSize);
    }

    auto headers = reply.headers;
    if (!payload.empty() || reply.closeConnection) {
        response.set_content_provider(takeContentType(headers), writeOnce(payload, reply.closeConnection));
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
