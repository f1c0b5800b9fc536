// Our own address checks: addresses that name no host, and password redaction.
#include <gtest/gtest.h>

#include <string>

#include "tarnlink/url.hpp"
#include "text/redaction.hpp"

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

TEST(Address, RedactsThePasswordOfEveryAddressInAText) {
    struct Case {
        std::string text, redacted;
    } cases[] = {
        {"http://user:secret@host/x", "http://user:***@host/x"},
        {"Get https://u:p@h:8443/a?b=c: refused", "Get https://u:***@h:8443/a?b=c: refused"},
        {"Unsupported proxy syntax in 'http://u:se cret@p:1'", "Unsupported proxy syntax in 'http://u:***@p:1'"},
        {"'http://u:sec'ret@p'", "'http://u:***@p'"},
        {"http://u:a@b@host/", "http://u:***@host/"},
        {"http://u:p%40x@host/", "http://u:***@host/"},
        {"a http://u:1@h b https://v:2@k/ c", "a http://u:***@h b https://v:***@k/ c"},
        {"http://u:p@host", "http://u:***@host"},
        {"http://user@host/", "http://user@host/"},
        {"http://user:@host/", "http://user:@host/"},
        {"http://host:8080/a@b", "http://host:8080/a@b"},
        {"http://host/?x=u:p@y", "http://host/?x=u:p@y"},
        {"no address: u:p@host", "no address: u:p@host"},
        {"://", "://"},
        {"", ""},
        // Inside a JSON string, slashes escaped.
        {R"({"program":"https:\/\/u:secret@host\/r"})", R"({"program":"https:\/\/u:***@host\/r"})"},
        {R"("https:\/\/host\/u:p@x")", R"("https:\/\/host\/u:p@x")"},
        // Form-encoded, as a query or body field; percent escapes in either case.
        {"GET /bin/?program=https%3A%2F%2Fu%3Asecret%40host%2Fr&repomode=1",
         "GET /bin/?program=https%3A%2F%2Fu%3A***%40host%2Fr&repomode=1"},
        {"program=https%3a%2f%2fu%3as%2540x%40host", "program=https%3a%2f%2fu%3a***%40host"},
        {"program=https%3A%2F%2Fhost%2F%40x%3Ay&a=b", "program=https%3A%2F%2Fhost%2F%40x%3Ay&a=b"},
        {"program=https%3A%2F%2Fu%40host%2F", "program=https%3A%2F%2Fu%40host%2F"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::redactPasswords(c.text), c.redacted) << c.text;
    }
}

TEST(Address, RedactsAProxySettingAsWritten) {
    struct Case {
        std::string text, proxy, redacted;
    } cases[] = {
        {"Could not resolve proxy 'u:secret@proxy:3128'", "u:secret@proxy:3128",
         "Could not resolve proxy 'u:***@proxy:3128'"},
        {"bad 'http://u:secret@p' and http://a:b@c", "http://u:secret@p", "bad 'http://u:***@p' and http://a:***@c"},
        {"nothing quoted", "u:secret@proxy", "nothing quoted"},
        {"no proxy http://a:b@c", "", "no proxy http://a:***@c"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::redactAddress(c.text, c.proxy), c.redacted) << c.text;
    }
}

}  // namespace
