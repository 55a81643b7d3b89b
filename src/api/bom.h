// BOM records of the platform API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace api {

using json::field;

// A BOM can have 100,000 lines: their texts are views of the answer
// (json::Text), and a line's references, of which it can have hundreds, one
// buffer (json::TextList).
struct bomLineResponse {
    int64_t ID = 0;
    std::optional<json::Text> Value;
    std::optional<json::Text> Footprint;
    std::optional<json::Text> Description;
    std::optional<json::TextList> ReferenceDesignators;
    json::Text Status;
    std::optional<json::Text> ResolvedPartMpn;
    std::optional<json::Text> ResolvedPartDescription;
    std::optional<json::Text> ResolvedManufacturer;
    static constexpr auto jsonFields() {
        using T = bomLineResponse;
        return std::tuple{field("id", &T::ID),
                          field("value", &T::Value),
                          field("footprint", &T::Footprint),
                          field("description", &T::Description),
                          field("referenceDesignators", &T::ReferenceDesignators),
                          field("status", &T::Status),
                          field("resolvedPartMpn", &T::ResolvedPartMpn),
                          field("resolvedPartDescription", &T::ResolvedPartDescription),
                          field("resolvedManufacturer", &T::ResolvedManufacturer)};
    }
};

// The counts are plain integers, so a missing count reads the same as a real 0. Nothing here ties
// Total to the sum of the other three.
struct bomSummary {
    int64_t Total = 0;
    int64_t Resolved = 0;
    int64_t Unresolved = 0;
    int64_t Errored = 0;
    static constexpr auto jsonFields() {
        using T = bomSummary;
        return std::tuple{field("total", &T::Total), field("resolved", &T::Resolved),
                          field("unresolved", &T::Unresolved), field("errored", &T::Errored)};
    }
};

struct bomResponse {
    // An answer without the list can be told from one with an empty list, so check for a value
    // before iterating.
    std::optional<std::vector<bomLineResponse>> BomLines;
    // Held by value, so it can be read without a check; its counts are 0 if the answer had no
    // summary.
    bomSummary Summary;
    static constexpr auto jsonFields() {
        using T = bomResponse;
        return std::tuple{field("bomLines", &T::BomLines), field("summary", &T::Summary)};
    }
};

struct setBomPartRequest {
    int64_t PartID = 0;
    static constexpr auto jsonFields() { return std::tuple{field("partId", &setBomPartRequest::PartID)}; }
};

struct setBomPartResponse {
    int64_t PartID = 0;
    std::string MPN;
    std::string Manufacturer;
    static constexpr auto jsonFields() {
        using T = setBomPartResponse;
        return std::tuple{field("partId", &T::PartID), field("mpn", &T::MPN), field("manufacturer", &T::Manufacturer)};
    }
};

struct setPlacementDnpRequest {
    // A default-built request says false, so set this explicitly before sending.
    bool DNP = false;
    static constexpr auto jsonFields() { return std::tuple{field("dnp", &setPlacementDnpRequest::DNP)}; }
};

struct setPlacementDnpResponse {
    std::string Ref;
    bool DNP = false;
    static constexpr auto jsonFields() {
        using T = setPlacementDnpResponse;
        return std::tuple{field("ref", &T::Ref), field("dnp", &T::DNP)};
    }
};

}  // namespace api
