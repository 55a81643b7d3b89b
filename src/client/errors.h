// The two API error types: no answer at all, and an answer whose status the
// calling operation does not accept.
#pragma once

#include <string>
#include <string_view>

#include "http/exchange.h"
#include "util/error.h"

namespace client {

// No HTTP answer was received. Text: request failed: METHOD "URL": cause.
class APIRequestError : public util::ErrorNode {
public:
    APIRequestError(std::string method, std::string url, util::Error err)
        : Method(std::move(method)), URL(std::move(url)), Err(std::move(err)) {}
    std::string text() const override;
    const util::Error* cause() const override { return &Err; }

    std::string Method;
    std::string URL;
    util::Error Err;
};

// An answer with an unaccepted status. Text: API error STATUS: summary.
class APIResponseError : public util::ErrorNode {
public:
    APIResponseError(std::string method, std::string url, int status, std::string body)
        : Method(std::move(method)), URL(std::move(url)), StatusCode(status), Body(std::move(body)) {}
    std::string text() const override;

    std::string Method;
    std::string URL;
    int StatusCode;
    std::string Body;
};

// The HTTP exchange's failure record: the operation and the quoted URL in
// front of an inner reason ("Get \"http://...\": connect: connection refused").
using TransportError = http::ExchangeError;

// One-line summary of an error body (see APIResponseError's text).
std::string summarizeAPIError(const std::string& body);

// True when the chain holds an APIResponseError that carries this
// machine-readable code: its body is the API's error record with exactly
// this code (an escaped code with an empty message included), or its text
// contains the code (a plain-text body, or a record whose "error" is not a
// text, both of which the text shows as they came).
bool hasErrorCode(const util::Error& err, std::string_view code);

// True when the chain holds a request that the client's time limit ended.
bool timedOut(const util::Error& err);

}  // namespace client
