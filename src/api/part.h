// Part catalogue records of the platform API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace api {

using json::field;

struct partSearchResult {
    int64_t ID = 0;
    std::string MPN;
    std::string Manufacturer;
    std::optional<std::string> Description;
    // Holds at most 2147483647, unlike the 64-bit ID; widen the type if larger counts have to be
    // read.
    int32_t Available = 0;
    // Absent is not the same as 0, so check for a value before using it in a calculation.
    std::optional<int32_t> MOQ;
    static constexpr auto jsonFields() {
        using T = partSearchResult;
        return std::tuple{field("id", &T::ID),
                          field("mpn", &T::MPN),
                          field("manufacturer", &T::Manufacturer),
                          field("description", &T::Description),
                          field("available", &T::Available),
                          field("moq", &T::MOQ)};
    }
};

struct partSearchResponse {
    std::string Query;
    // This list and InexactMatches are separate optionals: either can be absent or empty whatever
    // the other holds, so check both.
    std::optional<std::vector<partSearchResult>> ExactMatches;
    std::optional<std::vector<partSearchResult>> InexactMatches;
    static constexpr auto jsonFields() {
        using T = partSearchResponse;
        return std::tuple{field("query", &T::Query), field("exactMatches", &T::ExactMatches),
                          field("inexactMatches", &T::InexactMatches)};
    }
};

}  // namespace api
