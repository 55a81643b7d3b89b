#include "client/errors.h"

#include <cstdint>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "api/error.h"
#include "json/record.h"
#include "util/text.h"

namespace client {

std::string APIRequestError::text() const {
    return fmt::format("request failed: {} {}: {}", Method, util::quote(URL), Err.text());
}

std::string APIResponseError::text() const {
    return fmt::format("API error {}: {}", StatusCode, summarizeAPIError(Body));
}

std::string summarizeAPIError(const std::string& body) {
    std::string_view trimmed = util::trim(body);
    if (trimmed.empty()) return "empty response body";
    // The whole trimmed text must be one JSON value; null decodes to the
    // zero record and so falls back to the text below.
    auto decoded = json::decodeStrict<api::apiErrorBody>(trimmed);
    // A body that is no error record, or has no message in it, is shown as sent apart from its
    // outer white space: {"error":"","code":"X"} comes back unchanged. The copy is needed because
    // trimmed only points into body.
    if (!decoded || decoded->Error.empty()) return std::string(trimmed);
    if (decoded->Code.empty()) return decoded->Error;
    return fmt::format("{} ({})", decoded->Error, decoded->Code);
}

bool hasErrorCode(const util::Error& err, std::string_view code) {
    const auto* apiErr = err.find<APIResponseError>();
    if (apiErr == nullptr) return false;
    if (code.empty()) return false;
    auto decoded = json::decodeStrict<api::apiErrorBody>(util::trim(apiErr->Body));
    if (decoded && decoded->Code == code) return true;
    return apiErr->text().find(code) != std::string::npos;
}

bool timedOut(const util::Error& err) {
    const auto* te = err.find<TransportError>();
    return te != nullptr && te->TimedOut;
}

}  // namespace client
