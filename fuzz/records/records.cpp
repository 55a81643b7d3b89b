// Every API record decoded from untrusted bytes. The first byte picks the
// record, the rest is the answer text. Beyond not crashing, four promises
// are checked: the direct reader and the tree decoder agree (the direct one
// may only give up, never decide differently), so does the reader of bytes
// as they arrive, strict decoding agrees with the tree in the same way, and
// whatever decodes encodes to text that decodes back to the same record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>

#include "api/bom.h"
#include "api/error.h"
#include "api/order.h"
#include "api/part.h"
#include "api/project.h"
#include "api/workspace.h"
#include "fuzz_support.h"
#include "json/record.h"

namespace {

using fuzzsupport::check;

// Bytes that arrive step at a time, up to cut.
class ArrivingInSteps : public json::Arrival {
public:
    ArrivingInSteps(std::size_t step, std::size_t cut) : step_(step), cut_(cut) {}
    std::size_t waitFor(std::size_t want) override {
        while (have_ < want && have_ < cut_) have_ = std::min(cut_, have_ + step_);
        return have_;
    }

private:
    std::size_t step_;
    std::size_t cut_;
    std::size_t have_ = 0;
};

template <class T>
std::optional<std::string> treeDecode(std::string_view text, bool strict) {
    auto v = json::detail::parseFirst(text, strict);
    if (!v) return std::nullopt;
    T out{};
    if (!json::detail::decodeValue(*v, out, "")) return std::nullopt;
    return json::encode(out);
}

template <class T>
void fuzzRecord(std::string_view text) {
    auto loose = json::decode<T>(text);
    auto looseTree = treeDecode<T>(text, false);
    check(loose.has_value() == looseTree.has_value(), "decode and the tree decoder disagree on success", text);
    if (loose) check(json::encode(*loose) == *looseTree, "decode and the tree decoder disagree on the record", text);

    // Texts read as views of a shared body: the same record, which stays
    // whole after the caller's copy of the body is gone.
    {
        T shared{};
        auto body = std::make_shared<const std::string>(text);
        auto st = json::decodeInto(std::move(body), shared);
        check(st.has_value() == loose.has_value(), "decoding from a shared body and decode disagree on success", text);
        if (st && loose) check(json::encode(shared) == json::encode(*loose), "decoding from a shared body gives another record", text);
    }

    // Decoded as the bytes arrive, split at places the input picks, and cut
    // short once: what the arriving decode takes is what decodeInto gives
    // for the bytes that had arrived (it may only give up, never decide
    // differently).
    {
        auto body = std::make_shared<const std::string>(text);
        const std::size_t step = 1 + text.size() % 13;
        const std::size_t ahead = 1 + (text.size() / 13) % 29;
        for (std::size_t cut : {text.size(), text.size() / 2}) {
            ArrivingInSteps arrival(step, cut);
            T arriving{};
            if (!json::decodeArriving(std::string_view(*body), body, arrival, arriving, ahead)) continue;
            T had{};
            const bool ok = json::decodeInto(std::string_view(body->data(), cut), body, had).has_value();
            check(ok, "the arriving decode takes what decodeInto refuses", text);
            if (ok) check(json::encode(arriving) == json::encode(had), "the arriving decode gives another record", text);
        }
    }

    auto strict = json::decodeStrict<T>(text);
    auto strictTree = treeDecode<T>(text, true);
    check(strict.has_value() == strictTree.has_value(), "decodeStrict and the tree decoder disagree on success", text);
    if (!strict) return;
    const std::string compact = json::encode(*strict);
    check(compact == *strictTree, "decodeStrict and the tree decoder disagree on the record", text);

    for (const std::string& enc : {compact, json::encodeIndent(*strict)}) {
        auto back = json::decodeStrict<T>(enc);
        check(back.has_value(), "an encoded record does not decode", enc);
        check(json::encode(*back) == compact, "an encoded record decodes to another record", enc);
    }
}

using Records = std::tuple<api::bomLineResponse, api::bomSummary, api::bomResponse, api::setBomPartRequest,
                           api::setBomPartResponse, api::setPlacementDnpRequest, api::setPlacementDnpResponse,
                           api::apiErrorBody, api::orderResponse, api::ordersResponse, api::issueCreatedBy,
                           api::issueResponse, api::createIssueRequest, api::partSearchResult, api::partSearchResponse,
                           api::projectResponse, api::projectsResponse, api::projectStatusResponse,
                           api::uploadFileRequest, api::uploadUrlsRequest, api::uploadUrlResponse,
                           api::uploadUrlsResponse, api::createProjectFile, api::createProjectRequest,
                           api::createProjectResponse, api::createRevisionRequest, api::revisionResponse,
                           api::revisionsResponse, api::workspaceResponse, api::workspacesResponse>;

template <size_t... I>
void dispatch(size_t which, std::string_view text, std::index_sequence<I...>) {
    ((which == I ? fuzzRecord<std::tuple_element_t<I, Records>>(text) : void()), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    constexpr size_t n = std::tuple_size_v<Records>;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    dispatch(data[0] % n, text, std::make_index_sequence<n>{});
    return 0;
}
