#include "http/answer_head.h"

#include "http/http_head.h"
#include "util/text.h"

namespace http {

namespace {

// "123", blanks around it allowed; -1 when it is not a plain decimal number
// of at most 18 digits.
long long parseLength(std::string_view v) {
    v = util::trim(v, " \t");
    if (v.empty() || v.size() > 18) return -1;
    long long n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

bool AnswerHead::read(std::string_view line) {
    line = util::trimRight(line, "\r\n");
    if (auto code = statusLineCode(line)) {
        *this = AnswerHead();
        status = *code;
        return false;
    }
    if (line.empty()) {
        if (status < 200) return false;
        done = true;
        return true;
    }
    if (auto v = headerValue(line, "location"))
        location = std::string(*v);
    else if (auto v = headerValue(line, "content-length"))
        contentLength = parseLength(*v);
    else if (auto v = headerValue(line, "content-encoding"); v && !util::equalFold(*v, "identity"))
        encoded = true;
    return false;
}

std::optional<std::size_t> AnswerHead::bodyLength() const {
    if (encoded || contentLength < 0) return std::nullopt;
    return static_cast<std::size_t>(contentLength);
}

}  // namespace http
