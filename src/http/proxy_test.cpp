#include "http/proxy.h"

#include <map>

#include <gtest/gtest.h>

namespace {

TEST(ProxyFor, ChoosesTheVariableLibcurlReads) {
    using Vars = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Vars vars;
        const char* scheme;
        const char* host;
        const char* want;
    };
    const Case cases[] = {
        {"none", {}, "http", "api.example.test", ""},
        {"http_proxy", {{"http_proxy", "p:1"}}, "http", "api.example.test", "p:1"},
        {"HTTP_PROXY is not read", {{"HTTP_PROXY", "p:1"}}, "http", "api.example.test", ""},
        {"https_proxy for https only", {{"https_proxy", "s:2"}}, "http", "api.example.test", ""},
        {"HTTPS_PROXY", {{"HTTPS_PROXY", "s:2"}}, "https", "api.example.test", "s:2"},
        {"lower case first", {{"https_proxy", "s:2"}, {"HTTPS_PROXY", "S:3"}}, "https", "h", "s:2"},
        {"all_proxy after the scheme's", {{"all_proxy", "a:4"}}, "https", "h", "a:4"},
        {"ALL_PROXY", {{"ALL_PROXY", "A:5"}}, "http", "h", "A:5"},
        {"an empty scheme variable means none", {{"https_proxy", ""}, {"all_proxy", "a:4"}}, "https", "h", ""},
        {"no_proxy by name", {{"http_proxy", "p:1"}, {"no_proxy", "example.test"}}, "http", "api.example.test", ""},
        {"NO_PROXY", {{"http_proxy", "p:1"}, {"NO_PROXY", "localhost,127.0.0.1"}}, "http", "127.0.0.1", ""},
        {"no_proxy read before NO_PROXY", {{"http_proxy", "p:1"}, {"no_proxy", "x"}, {"NO_PROXY", "h"}}, "http", "h", "p:1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto env = [&](const char* name) -> std::optional<std::string> {
            auto it = c.vars.find(name);
            if (it == c.vars.end()) return std::nullopt;
            return it->second;
        };
        EXPECT_EQ(http::proxyFor(c.scheme, c.host, env), c.want);
    }
}

TEST(ProxyFor, NoProxyMatchesNamesAndAddressesLikeLibcurl) {
    struct Case {
        const char* host;
        const char* list;
        bool bypass;
    };
    const Case cases[] = {
        {"api.example.test", "*", true},
        {"api.example.test", "example.test", true},
        {"api.example.test", ".example.test", true},
        {"API.Example.Test", "example.TEST", true},
        {"badexample.test", "example.test", false},
        {"example.test", "api.example.test", false},
        {"api.example.test.", "example.test", true},
        {"h", " a , h ", true},
        {"10.1.2.3", "10.0.0.0/8", true},
        {"11.1.2.3", "10.0.0.0/8", false},
        {"10.1.2.3", "10.1.2.3", true},
        {"10.1.2.30", "10.1.2.3", false},
        {"[::1]", "::1", true},
        {"h", "", false},
        {"h", "*.h", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + " in " + c.list);
        EXPECT_EQ(http::bypassesProxy(c.host, c.list), c.bypass);
    }
}

TEST(ProxyFor, AddressOfAProxyValue) {
    EXPECT_EQ(http::proxyAddress("http://127.0.0.1:3128"), "127.0.0.1:3128");
    EXPECT_EQ(http::proxyAddress("127.0.0.1:3128"), "127.0.0.1:3128");
    EXPECT_EQ(http::proxyAddress("http://user:secret@proxy.test:8080/"), "proxy.test:8080");
    EXPECT_EQ(http::proxyAddress("proxy.test"), "proxy.test:1080");
    EXPECT_EQ(http::proxyAddress("https://proxy.test"), "proxy.test:443");
    EXPECT_EQ(http::proxyAddress("http://[::1]:3128"), "[::1]:3128");
}

}  // namespace
