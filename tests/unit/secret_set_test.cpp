// The secrets a client holds, hidden in every spelling a line can carry them,
// and nothing else touched.
#include "text/secret_set.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tarnlink/operations/base64.hpp"
#include "tarnlink/tarnlink.hpp"

namespace {

// A password that every spelling changes: a space, a slash, an at sign, a
// double quote and a letter outside ASCII.
const std::string password = "pa ss/wo@rd\"\xc3\xa9";

text::SecretSet passwordOnly() {
    text::SecretSet secrets;
    secrets.add(password);
    return secrets;
}

TEST(SecretSet, HidesThePasswordInEachSpelling) {
    const text::SecretSet secrets = passwordOnly();
    struct Case {
        std::string spelling, written;
    } cases[] = {
        {"as written", password},
        {"percent-encoded, capitals", "pa%20ss%2Fwo%40rd%22%C3%A9"},
        {"percent-encoded, small letters", "pa%20ss%2fwo%40rd%22%c3%a9"},
        {"form-encoded", "pa+ss%2Fwo%40rd%22%C3%A9"},
        {"percent-encoded twice", "pa%2520ss%252Fwo%2540rd%2522%25C3%25A9"},
        {"JSON string, slash escaped", "pa ss\\/wo@rd\\\"\xc3\xa9"},
        {"JSON string, \\u escapes mixed in", "p\\u0061 ss/wo\\u0040rd\\\"\\u00e9"},
        {"JSON string, all \\u escapes",
         "\\u0070\\u0061\\u0020\\u0073\\u0073\\u002F\\u0077\\u006f\\u0040\\u0072\\u0064\\u0022\\u00E9"},
        {"percent escapes and JSON escapes mixed", "pa%20ss\\/wo%40rd\\\"%C3%A9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spelling);
        EXPECT_EQ(secrets.hide("before " + c.written + " after"), "before *** after");
        EXPECT_EQ(secrets.hide(c.written + c.written), "******");
    }
}

TEST(SecretSet, LeavesEveryOtherTextAsItIs) {
    const text::SecretSet secrets = passwordOnly();
    for (const std::string& unchanged : {
             std::string("connect to tcp://10.0.0.1:5000 failed; ask admin@example.com"),
             std::string("https://u:other@example.test/o/r"),
             std::string("pa ss/wo@rd\""),  // all but the last character
             std::string("pa%2Xss"),
             std::string("line one\nline two\r\n\x1b[2J"),
             std::string("\\u00"),
             std::string(""),
         }) {
        EXPECT_EQ(secrets.hide(unchanged), unchanged);
    }
}

TEST(SecretSet, HidesTheLongestSecretThatStartsAtAPlace) {
    text::SecretSet secrets;
    secrets.add("secret");
    secrets.add("secret-and-more");
    EXPECT_EQ(secrets.hide("a secret-and-more b secret c"), "a *** b *** c");
}

// Backslashes read both as written and as JSON escapes of each other, so
// the ways to read a run of them grow with its length; a long password of
// them is still found where it stands as written, and escaped.
TEST(SecretSet, HidesAPasswordOfRepeatedBackslashes) {
    for (const std::string& secret : {std::string(63, '\\') + ":", std::string(64, '\\'), std::string(200, '\\') + "x"}) {
        text::SecretSet secrets;
        secrets.add(secret);
        std::string escaped;
        for (const char c : secret) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
        SCOPED_TRACE(secret.size());
        EXPECT_EQ(secrets.hide("Get http://u:" + secret + "@h/x: cause"), "Get http://u:***@h/x: cause");
        EXPECT_EQ(secrets.hide("{\"p\":\"" + escaped + "\"}"), "{\"p\":\"***\"}");
    }
}

TEST(SecretSet, AShortSecretIsHiddenOnlyInItsContext) {
    text::SecretSet secrets;
    secrets.add("abc");
    secrets.addInContext("u:", "abc", "@");
    EXPECT_EQ(secrets.hide("abc and http://u:abc@host/x and u%3Aabc%40host"),
              "abc and http://u:***@host/x and u%3A***%40host");
}

TEST(Credentials, FoundInAddressesThatParseAndThatDoNot) {
    struct Case {
        std::string address;
        std::vector<std::string> passwords;
    } cases[] = {
        {"http://user:secret@host/x", {"secret"}},
        {"u:secret@proxy:3128", {"secret"}},
        {"http://u:a@b@host/", {"a@b"}},
        {"http://u:p#w@host/x", {"p#w"}},
        {"http://u:p?w/x@host/", {"p?w/x"}},
        {"http://u:pw@[::1", {"pw"}},
        {"http://u:p%40x@host", {"p%40x"}},
        {"http://user@host/", {}},
        {"http://host:8080/a", {}},
        {"mbed_blinky", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> found;
        for (const auto& credentials : text::credentialsInAddress(c.address)) found.push_back(credentials.password);
        EXPECT_EQ(found, c.passwords) << c.address;
    }
}

// Sets HTTPS_PROXY for the client made next; empty removes it. The unit
// tests also run as Windows programs, where the C runtime spells this
// _putenv_s (an empty value removes the variable there).
void setProxyVariable(const char* value) {
#ifdef _WIN32
    _putenv_s("HTTPS_PROXY", value);
#else
    if (*value == '\0') {
        unsetenv("HTTPS_PROXY");
    } else {
        setenv("HTTPS_PROXY", value, 1);
    }
#endif
}

// What a client hides: its password, its Basic token, and the passwords of
// the addresses it was given, as written and decoded; nothing else.
TEST(ClientSecrets, AreTheOnesTheUserGave) {
    setProxyVariable("http://pu:proxy%23pw@[::1");
    auto client = tarnlink::NewClient("user", "service-password");
    setProxyVariable("");
    client->SetUrl("http://u:url#secret@host/api/v2/");
    const text::SecretSet& secrets = client->Secrets();
    const std::string token = tarnlink::base64Encode("user:service-password");
    const std::string proxyToken = tarnlink::base64Encode("pu:proxy#pw");
    struct Case {
        std::string text, shown;
    } cases[] = {
        {"x service-password y", "x *** y"},
        {"Authorization: Basic " + token, "Authorization: Basic ***"},
        {"Proxy-Authorization: Basic " + proxyToken, "Proxy-Authorization: Basic ***"},
        {"parse \"http://u:url#secret@host/api/v2/\": bad", "parse \"http://u:***@host/api/v2/\": bad"},
        {"proxy 'http://pu:proxy%23pw@[::1' and proxy#pw", "proxy 'http://pu:***@[::1' and ***"},
        {"user and host stay", "user and host stay"},
    };
    for (const auto& c : cases) EXPECT_EQ(secrets.hide(c.text), c.shown) << c.text;
}

TEST(ClientSecrets, AreTheClientsOwn) {
    auto first = tarnlink::NewClient("user", "first-password");
    auto second = tarnlink::NewClient("user", "second-password");
    EXPECT_EQ(first->Secrets().hide("first-password second-password"), "*** second-password");
    EXPECT_EQ(second->Secrets().hide("first-password second-password"), "first-password ***");
}

}  // namespace
