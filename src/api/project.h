// Project, upload, creation and revision records of the platform API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace api {

using json::field;

// A workspace can hold 100,000 projects: their texts are views of the answer.
struct projectResponse {
    int64_t ID = 0;
    json::Text Name;
    json::Text Description;
    json::Text CreatedAt;
    json::Text UpdatedAt;
    // Optional because 0 would look like a real ID. The type does not force this and
    // LatestRevisionNumber to be set together, so test each one before use.
    std::optional<int64_t> LatestRevisionId;
    std::optional<int64_t> LatestRevisionNumber;
    static constexpr auto jsonFields() {
        using T = projectResponse;
        return std::tuple{field("id", &T::ID),
                          field("name", &T::Name),
                          field("description", &T::Description),
                          field("createdAt", &T::CreatedAt),
                          field("updatedAt", &T::UpdatedAt),
                          field("latestRevisionId", &T::LatestRevisionId),
                          field("latestRevisionNumber", &T::LatestRevisionNumber)};
    }
};

struct projectsResponse {
    std::optional<std::vector<projectResponse>> Projects;
    static constexpr auto jsonFields() { return std::tuple{field("projects", &projectsResponse::Projects)}; }
};

// Status is kept as free text rather than an enum, so an unfamiliar status still decodes and the
// caller must handle it. Message may be absent whatever the status is.
struct projectStatusResponse {
    int64_t ProjectID = 0;
    std::string Status;
    std::optional<std::string> Message;
    static constexpr auto jsonFields() {
        using T = projectStatusResponse;
        return std::tuple{field("projectId", &T::ProjectID), field("status", &T::Status), field("message", &T::Message)};
    }
};

struct uploadFileRequest {
    std::string Filename;
    // Signed 64-bit, so sizes above 4 GiB fit; an unsigned size has to be converted when it is
    // filled in.
    int64_t Size = 0;
    static constexpr auto jsonFields() {
        using T = uploadFileRequest;
        return std::tuple{field("filename", &T::Filename), field("size", &T::Size)};
    }
};

struct uploadUrlsRequest {
    std::optional<std::string> Workspace;  // left out when null
    // A plain vector without OmitEmpty: the key files is written even when there are no entries,
    // whereas workspace vanishes when unset.
    std::vector<uploadFileRequest> Files;
    static constexpr auto jsonFields() {
        using T = uploadUrlsRequest;
        return std::tuple{field("workspace", &T::Workspace, json::OmitEmpty), field("files", &T::Files)};
    }
};

struct uploadUrlResponse {
    std::string Filename;
    std::string UploadURL;
    std::string ObjectKey;
    std::string ValidTill;
    // A list of lists: [["a","b"]] becomes one inner vector with two texts. The type does not fix
    // the inner length, so check its size before indexing.
    std::vector<std::vector<std::string>> Headers;
    static constexpr auto jsonFields() {
        using T = uploadUrlResponse;
        return std::tuple{field("filename", &T::Filename), field("uploadUrl", &T::UploadURL),
                          field("objectKey", &T::ObjectKey), field("validTill", &T::ValidTill),
                          field("headers", &T::Headers)};
    }
};

struct uploadUrlsResponse {
    std::string SessionID;
    // Not optional, unlike the project and revision lists: a missing uploads key and an empty list
    // both give an empty vector. Compare its size with the number of files asked for before
    // pairing them.
    std::vector<uploadUrlResponse> Uploads;
    static constexpr auto jsonFields() {
        using T = uploadUrlsResponse;
        return std::tuple{field("sessionId", &T::SessionID), field("uploads", &T::Uploads)};
    }
};

// Uses the same objectKey and filename keys as uploadUrlResponse. Both createProjectRequest and
// createRevisionRequest hold lists of it, so a change to its keys alters both request bodies.
struct createProjectFile {
    std::string ObjectKey;
    std::string Filename;
    static constexpr auto jsonFields() {
        using T = createProjectFile;
        return std::tuple{field("objectKey", &T::ObjectKey), field("filename", &T::Filename)};
    }
};

struct createProjectRequest {
    std::string Name;
    // When this has no value the body has just name and files, not a workspace set to null.
    std::optional<std::string> Workspace;  // left out when null
    std::vector<createProjectFile> Files;
    static constexpr auto jsonFields() {
        using T = createProjectRequest;
        return std::tuple{field("name", &T::Name), field("workspace", &T::Workspace, json::OmitEmpty),
                          field("files", &T::Files)};
    }
};

// Both IDs start at 0, so a response that lacks them still looks filled in; StatusURL is likewise
// empty rather than absent.
struct createProjectResponse {
    int64_t ProjectID = 0;
    int64_t RevisionID = 0;
    std::string StatusURL;
    static constexpr auto jsonFields() {
        using T = createProjectResponse;
        return std::tuple{field("projectId", &T::ProjectID), field("revisionId", &T::RevisionID),
                          field("statusUrl", &T::StatusURL)};
    }
};

struct createRevisionRequest {
    std::vector<createProjectFile> Files;
    static constexpr auto jsonFields() { return std::tuple{field("files", &createRevisionRequest::Files)}; }
};

struct revisionResponse {
    int64_t ID = 0;
    int64_t Number = 0;
    std::string CreatedAt;
    // This, EdaTool and EdaError are independently optional. An absent EdaError differs from an
    // empty one, so test has_value() and not the text's length.
    std::optional<std::string> ImportedAt;
    std::optional<std::string> EdaTool;
    std::optional<std::string> EdaError;
    static constexpr auto jsonFields() {
        using T = revisionResponse;
        return std::tuple{field("id", &T::ID),           field("number", &T::Number),
                          field("createdAt", &T::CreatedAt), field("importedAt", &T::ImportedAt),
                          field("edaTool", &T::EdaTool),   field("edaError", &T::EdaError)};
    }
};

struct revisionsResponse {
    // Without a value the answer held no list; an engaged empty vector means it held one with no
    // entries.
    std::optional<std::vector<revisionResponse>> Revisions;
    static constexpr auto jsonFields() { return std::tuple{field("revisions", &revisionsResponse::Revisions)}; }
};

}  // namespace api
