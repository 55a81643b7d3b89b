#include "http/http_head.h"

#include "util/text.h"

namespace http {

bool isRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::optional<int> statusLineCode(std::string_view line) {
    if (!line.starts_with("HTTP/")) return std::nullopt;
    const size_t sp = line.find(' ');
    if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
    int code = 0;
    for (size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') return 0;
        code = code * 10 + (line[i] - '0');
    }
    // "HTTP/1.1 2000" is no status line of a three-digit code.
    if (line.size() > sp + 4 && line[sp + 4] != ' ' && line[sp + 4] != '\r' && line[sp + 4] != '\n') return 0;
    return code;
}

std::optional<std::string_view> headerValue(std::string_view line, std::string_view name) {
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || !util::equalFold(line.substr(0, colon), name)) return std::nullopt;
    return util::trim(line.substr(colon + 1), " \t");
}

}  // namespace http
