// Which proxy libcurl takes from the environment for a URL, read by the same
// rules it follows, so that a failure can say whether it was the proxy that
// could not be reached. libcurl itself still makes the choice from the same
// variables: this only names it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace http {

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
std::optional<std::string> processEnv(const char* name);

// The proxy for an http or https URL with this scheme and host: "" when none.
// The variable is <scheme>_proxy (for https also HTTPS_PROXY; http_proxy
// only in lower case), else all_proxy or ALL_PROXY; an empty value means
// none. no_proxy (or NO_PROXY) lists hosts reached directly: "*" for all,
// names matched whole or as a domain suffix, addresses whole or by prefix
// length (192.168.0.0/16).
std::string proxyFor(std::string_view scheme, std::string_view host, const EnvLookup& env = processEnv);

// True when host is on the no_proxy list.
bool bypassesProxy(std::string_view host, std::string_view noProxy);

// "host:port" of a proxy value ("http://u:p@proxy:3128" gives proxy:3128;
// without a port, libcurl's 1080).
std::string proxyAddress(std::string_view proxy);

}  // namespace http
