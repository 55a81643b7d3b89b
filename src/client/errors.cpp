#include "client/errors.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "api/error.h"
#include "json/record.h"
#include "util/text.h"
#include "util/utf8.h"

namespace client {

namespace {

using util::isSpaceRune;
using util::nextRune;

// s without Unicode white space at both ends.
std::string_view trimSpace(std::string_view s) {
    size_t begin = s.size(), end = 0;
    for (size_t i = 0; i < s.size();) {
        auto [r, n] = nextRune(s, i);
        if (!isSpaceRune(r)) {
            if (begin == s.size()) begin = i;
            end = i + n;
        }
        i += n;
    }
    if (begin == s.size()) return {};
    return s.substr(begin, end - begin);
}

}  // namespace

std::string APIRequestError::text() const {
    return fmt::format("request failed: {} {}: {}", Method, util::quote(URL), Err.text());
}

std::string APIResponseError::text() const {
    return fmt::format("API error {}: {}", StatusCode, summarizeAPIError(Body));
}

std::string TransportError::text() const {
    return fmt::format("{} {}: {}", Op, util::quote(URL), Reason.text());
}

std::string summarizeAPIError(const std::string& body) {
    std::string_view trimmed = trimSpace(body);
    if (trimmed.empty()) return "empty response body";
    // The whole trimmed text must be one JSON value; null decodes to the
    // zero record and so falls back to the text below.
    auto decoded = json::decodeStrict<api::apiErrorBody>(trimmed);
    if (!decoded || decoded->Error.empty()) return std::string(trimmed);
    if (decoded->Code.empty()) return decoded->Error;
    return fmt::format("{} ({})", decoded->Error, decoded->Code);
}

bool hasErrorCode(const util::Error& err, std::string_view code) {
    const auto* apiErr = err.find<APIResponseError>();
    if (apiErr == nullptr) return false;
    auto decoded = json::decodeStrict<api::apiErrorBody>(trimSpace(apiErr->Body));
    return decoded && decoded->Code == code;
}

}  // namespace client
