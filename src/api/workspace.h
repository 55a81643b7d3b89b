// Workspace records of the platform API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace api {

using json::field;

// All members are plain, so a missing slug or name reads as an empty text.
struct workspaceResponse {
    int64_t ID = 0;
    std::string Slug;
    std::string Name;
    static constexpr auto jsonFields() {
        using T = workspaceResponse;
        return std::tuple{field("id", &T::ID), field("slug", &T::Slug), field("name", &T::Name)};
    }
};

struct workspacesResponse {
    // Check for a value before iterating: an answer without the list is kept apart from one that
    // lists no workspaces.
    std::optional<std::vector<workspaceResponse>> Workspaces;
    static constexpr auto jsonFields() { return std::tuple{field("workspaces", &workspacesResponse::Workspaces)}; }
};

}  // namespace api
