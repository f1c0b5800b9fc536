// The fixture of the exchange's tests against the fake service: no proxy
// from the environment, the test CA trusted, requests built as the client
// builds them, and one client's connections.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <utility>

#include "fake_service/fake_service.hpp"
#include "tarnlink/exchange/exchange.hpp"
#include "tarnlink/exchange/http_message.hpp"
#include "tarnlink/tarnlink.hpp"

namespace exchangetest {

using namespace std::chrono_literals;
using fake::FakeService;
using fake::Reply;
using fake::Scheme;
using tarnlink::HttpRequest;

inline const std::string certDir = TARN_TEST_CERT_DIR;
inline const std::string okReply = "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\narrived";

class Exchange : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name :
             {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy", "NO_PROXY", "no_proxy", "SSL_CERT_DIR"}) {
            unsetenv(name);
        }
        setenv("SSL_CERT_FILE", (certDir + "/ca.pem").c_str(), 1);
    }

    static HttpRequest request(const std::string& method, const std::string& url, std::string body = {}) {
        auto [built, error] = tarnlink::newRequest(method, url, std::move(body));
        EXPECT_FALSE(error) << error->message;
        built.setHeader("Authorization", "Basic c2VjcmV0");
        if (method == "POST") built.setHeader("Content-Type", "application/x-www-form-urlencoded");
        return built;
    }

    static std::string bodyOf(tarnlink::HttpResponse& response) {
        auto [bytes, error] = response.Body->readAll();
        EXPECT_FALSE(error) << error->message;
        return bytes;
    }

    // One client's connections: its exchanges share them.
    tarnlink::Connections connections;
};

}  // namespace exchangetest
