#include "http/proxy.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "util/text.h"
#include "util/url.h"

namespace http {

namespace {

std::optional<std::string> firstSet(const EnvLookup& env, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (auto v = env(name)) return v;
    return std::nullopt;
}

// addr within token's "a.b.c.d/bits" (or equal to "a.b.c.d").
bool ipv4Matches(const in_addr& addr, std::string_view token) {
    std::string net(token.substr(0, token.find('/')));
    int bits = 32;
    if (auto slash = token.find('/'); slash != std::string_view::npos) {
        const std::string b(token.substr(slash + 1));
        if (b.empty() || b.size() > 2 || b.find_first_not_of("0123456789") != std::string::npos) return false;
        bits = std::atoi(b.c_str());
        if (bits > 32) return false;
    }
    in_addr want{};
    if (inet_pton(AF_INET, net.c_str(), &want) != 1) return false;
    if (bits == 0) return true;
    const uint32_t mask = bits == 32 ? 0xffffffffu : ~((1u << (32 - bits)) - 1);
    return (ntohl(addr.s_addr) & mask) == (ntohl(want.s_addr) & mask);
}

}  // namespace

std::optional<std::string> processEnv(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

bool bypassesProxy(std::string_view host, std::string_view noProxy) {
    noProxy = util::trim(noProxy, " \t");
    if (noProxy.empty()) return false;
    if (noProxy == "*") return true;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.ends_with('.')) host.remove_suffix(1);
    const std::string hostText(host);
    in_addr v4{};
    in6_addr v6{};
    const bool isV4 = inet_pton(AF_INET, hostText.c_str(), &v4) == 1;
    const bool isV6 = !isV4 && inet_pton(AF_INET6, hostText.c_str(), &v6) == 1;
    size_t at = 0;
    while (at < noProxy.size()) {
        const size_t end = noProxy.find_first_of(", \t", at);
        std::string_view token = noProxy.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
        at = end == std::string_view::npos ? noProxy.size() : end + 1;
        if (token.empty()) continue;
        if (isV4) {
            if (ipv4Matches(v4, token)) return true;
        } else if (isV6) {
            if (token.size() >= 2 && token.front() == '[' && token.back() == ']') token = token.substr(1, token.size() - 2);
            if (util::equalFold(token, host)) return true;
        } else {
            if (token.starts_with('.')) token.remove_prefix(1);
            if (token.ends_with('.')) token.remove_suffix(1);
            if (token.empty()) continue;
            if (token.size() == host.size() && util::equalFold(token, host)) return true;
            if (token.size() < host.size() && host[host.size() - token.size() - 1] == '.' &&
                util::equalFold(host.substr(host.size() - token.size()), token))
                return true;
        }
    }
    return false;
}

std::string proxyFor(std::string_view scheme, std::string_view host, const EnvLookup& env) {
    if (auto noProxy = firstSet(env, {"no_proxy", "NO_PROXY"}); noProxy && bypassesProxy(host, *noProxy)) return "";
    const std::string lower = util::toLower(scheme);
    std::optional<std::string> proxy;
    if (lower == "http") proxy = env("http_proxy");  // HTTP_PROXY may be set by whoever sends a CGI request
    else if (lower == "https") proxy = firstSet(env, {"https_proxy", "HTTPS_PROXY"});
    if (!proxy) proxy = firstSet(env, {"all_proxy", "ALL_PROXY"});
    return proxy.value_or("");
}

std::string proxyAddress(std::string_view proxy) {
    std::string_view scheme = util::schemeOf(proxy);
    std::string withScheme = !scheme.empty() && proxy.substr(scheme.size()).starts_with("://")
                                 ? std::string(proxy)
                                 : "http://" + std::string(proxy);
    auto u = util::parseURL(withScheme);
    if (!u || u->host.empty()) return "";
    const std::string host = u->host.find(':') != std::string::npos ? "[" + u->host + "]" : u->host;
    std::string port = u->port;
    if (port.empty()) port = util::equalFold(u->scheme, "https") ? "443" : "1080";
    return host + ":" + port;
}

}  // namespace http
