// What the HTTP server hands each request to: the service's routes, or in
// the tests anything that answers as they would.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "simulator/answer_pacing.hpp"

namespace tarnsim {

// The parts of an HTTP request the service looks at.
struct ServiceRequest {
    std::string method{};
    std::string target{};         // path and query, as received (still percent-encoded)
    std::string authorization{};  // the Authorization header; empty when absent
    std::string contentType{};    // the Content-Type header; empty when absent
    std::string body{};
};

struct ServiceReply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{};  // besides Content-Type
    AnswerPacing pacing{};                                       // set by scripted faults only
};

class RequestHandler {
public:
    virtual ~RequestHandler() = default;

    // The answer the head alone decides (`head` has no body yet), for a
    // client that waits for "100 Continue" before it sends the body;
    // nullopt when the body is wanted.
    virtual std::optional<ServiceReply> answerBeforeBody(const ServiceRequest& head) = 0;

    virtual ServiceReply answer(const ServiceRequest& request) = 0;
};

}  // namespace tarnsim
