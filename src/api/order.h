// Order and issue records of the platform API.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "json/record.h"

namespace api {

using json::field;

// Plain members fall back to an empty text or 0 when their key is missing, while the optional ones
// record the absence itself.
struct orderResponse {
    int64_t ID = 0;
    std::string URN;
    std::string Name;
    std::string Status;
    int64_t Quantity = 0;
    // Dates and times stay as text here, so nothing checks their form on decoding; code that
    // compares or computes with them has to parse them first.
    std::string CreatedAt;
    std::string UpdatedAt;
    std::string QuotedShippingDate;
    // From here to ShippingService a value may be absent, which differs from an empty text; each
    // needs its own check, as one being set says nothing about the others.
    std::optional<std::string> EstimatedShippingDate;
    std::optional<std::string> ShippedDate;
    std::optional<std::string> TrackingNumber;
    std::optional<std::string> ShippingService;
    // Binary floating point, so an amount such as 0.10 is held only approximately; avoid exact
    // comparison after arithmetic. The record has no member for a currency.
    double Value = 0;
    std::string PaymentStatus;
    std::string PONumber;
    int64_t ProjectID = 0;
    std::string ProjectName;
    int64_t RevisionID = 0;
    int64_t RevisionNumber = 0;
    static constexpr auto jsonFields() {
        using T = orderResponse;
        return std::tuple{field("id", &T::ID),
                          field("urn", &T::URN),
                          field("name", &T::Name),
                          field("status", &T::Status),
                          field("quantity", &T::Quantity),
                          field("createdAt", &T::CreatedAt),
                          field("updatedAt", &T::UpdatedAt),
                          field("quotedShippingDate", &T::QuotedShippingDate),
                          field("estimatedShippingDate", &T::EstimatedShippingDate),
                          field("shippedDate", &T::ShippedDate),
                          field("trackingNumber", &T::TrackingNumber),
                          field("shippingService", &T::ShippingService),
                          field("value", &T::Value),
                          field("paymentStatus", &T::PaymentStatus),
                          field("poNumber", &T::PONumber),
                          field("projectId", &T::ProjectID),
                          field("projectName", &T::ProjectName),
                          field("revisionId", &T::RevisionID),
                          field("revisionNumber", &T::RevisionNumber)};
    }
};

struct ordersResponse {
    // The list sits under the key "orders", as in {"orders":[]}, which gives an engaged but empty
    // vector.
    std::optional<std::vector<orderResponse>> Orders;
    static constexpr auto jsonFields() { return std::tuple{field("orders", &ordersResponse::Orders)}; }
};

// Declared ahead of issueResponse, which holds one by value and so needs the complete type.
struct issueCreatedBy {
    int64_t ID = 0;
    std::string Email;
    static constexpr auto jsonFields() {
        using T = issueCreatedBy;
        return std::tuple{field("id", &T::ID), field("email", &T::Email)};
    }
};

struct issueResponse {
    int64_t ID = 0;
    int64_t ProjectID = 0;
    int64_t OrderID = 0;
    std::string Title;
    std::string Status;
    // Always present as an object: without a createdBy in the answer it keeps ID 0 and an empty
    // Email.
    issueCreatedBy CreatedBy;
    std::string CreatedAt;
    std::string UpdatedAt;
    static constexpr auto jsonFields() {
        using T = issueResponse;
        return std::tuple{field("id", &T::ID),           field("projectId", &T::ProjectID),
                          field("orderId", &T::OrderID), field("title", &T::Title),
                          field("status", &T::Status),   field("createdBy", &T::CreatedBy),
                          field("createdAt", &T::CreatedAt), field("updatedAt", &T::UpdatedAt)};
    }
};

// The issue listing is a bare JSON array.
using issuesResponse = std::optional<std::vector<issueResponse>>;

struct createIssueRequest {
    std::string Title;
    std::optional<std::string> Comment;  // left out when absent
    static constexpr auto jsonFields() {
        using T = createIssueRequest;
        // Only comment carries OmitEmpty. With Title "x" and no Comment the body is {"title":"x"},
        // while an empty Title is still written.
        return std::tuple{field("title", &T::Title), field("comment", &T::Comment, json::OmitEmpty)};
    }
};

}  // namespace api
