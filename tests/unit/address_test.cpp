// Our own address checks: addresses that name no host.
#include <gtest/gtest.h>

#include <string>

#include "tarnlink/exchange/url.hpp"

namespace {

TEST(Address, FindsAnAuthorityWithoutAHost) {
    struct Case {
        std::string reference;
        bool lacksHost;
    } cases[] = {
        {"http:/127.0.0.1:8080/api/v2/", true},
        {"http:///api/v2/", true},
        {"HTTPS:///api/v2/", true},
        {"http:", true},
        {"https://:8443/api/v2/", true},
        {"http://user:secret@/api/v2/", true},
        {"http://user:secret@:80/x", true},
        {"//", true},
        {"///x", true},
        {"http://127.0.0.1:8080/api/v2/", false},
        {"https://os.mbed.com/api/v2/", false},
        {"http://user:secret@host/x", false},
        {"http://[::1]:80/x", false},
        {"http://h?q", false},
        {"//elsewhere/x", false},
        {"/root", false},
        {"next", false},
        {"../v3?x=http:/y", false},
        {"", false},
        {"ftp:/x", false},
        {"mailto:someone", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tarnlink::lacksHost(c.reference), c.lacksHost) << c.reference;
    }
}

}  // namespace
