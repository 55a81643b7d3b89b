// The error body the platform API may send with a failing status.
#pragma once

#include <string>
#include <tuple>

#include "json/record.h"

namespace api {

struct apiErrorBody {
    std::string Error;
    std::string Code;
    static constexpr auto jsonFields() {
        using T = apiErrorBody;
        return std::tuple{json::field("error", &T::Error), json::field("code", &T::Code)};
    }
};

}  // namespace api
