#include "client/arriving_answer.h"

#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "api/bom.h"
#include "client/client.h"
#include "client/errors.h"
#include "support/raw_http_server.h"

using testsupport::RawServer;

namespace {

// A BOM answer of about 2.4 MB: past the size decoded while it arrives.
std::string bigBom(const std::string& tail = "") {
    std::string body = R"({"bomLines":[)";
    for (int i = 0; i < 12000; ++i) {
        if (i) body += ',';
        body += R"({"id":)" + std::to_string(i) +
                R"(,"value":"10k","footprint":"Resistor_SMD:R_0603_1608Metric","description":"Thick film resistor \u00b11%",)"
                R"("referenceDesignators":["R)" + std::to_string(i) + R"(","R)" + std::to_string(i + 1) +
                R"("],"status":"resolved","resolvedPartMpn":"RC0603FR-0710KL","resolvedManufacturer":"Yageo"})";
    }
    return body + R"(],"summary":{"total":12000,"resolved":12000}}
    )" + tail;
}

// Sends the head and then the body in pieces with pauses between them, so
// that the decoder catches up with the bytes and waits for more.
RawServer::Answer inPieces(std::string head, std::string body, std::size_t sendBytes) {
    return [head = std::move(head), body = std::move(body), sendBytes](const RawServer::Conn& c) {
        if (!c.send(head)) return;
        const std::size_t piece = 300 * 1024;
        for (std::size_t at = 0; at < sendBytes; at += piece) {
            if (!c.send(std::string_view(body).substr(at, std::min(piece, sendBytes - at)))) return;
            c.pause(10);
        }
    };
}

std::string headOf(int status, std::size_t length) {
    return "HTTP/1.1 " + std::to_string(status) + " X\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\nConnection: close\r\n\r\n";
}

}  // namespace

// Through the client's Get: a large answer decodes while it arrives to the
// record a decode of the whole body gives; where the arriving decode gives
// up (the tree must decide), the whole body decides; failures are those of
// any answer.
TEST(ArrivingAnswer, DecodesAsTheWholeBodyWould) {
    const std::string plain = bigBom();
    const std::string duplicate = plain.substr(0, plain.rfind('}')) + R"(,"summary":{"total":1}})";
    // One text longer than the reader waits ahead for, and a key given twice.
    const std::string longText = R"({"bomLines":[{"id":1,"description":")" + std::string(3 << 19, 'd') +
                                 R"("}],"summary":{"total":2},"summary":{"total":1}})";
    const std::string wrongKind = R"({"bomLines":[{"description":")" + std::string(3 << 19, 'd') + R"("},{"id":"seven"}]})";
    struct Case {
        std::string name;
        std::string head;
        std::string body;
        std::size_t sent;
        std::string error;  // "" for a success
    };
    const Case cases[] = {
        {"announced length", headOf(200, plain.size()), plain, plain.size(), ""},
        {"a duplicate key: the tree decides", headOf(200, duplicate.size()), duplicate, duplicate.size(),
         "would take more than"},
        {"a long text and a duplicate key", headOf(200, longText.size()), longText, longText.size(), ""},
        {"no length (decoded after)", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", plain, plain.size(), ""},
        {"a wrong kind far in", headOf(200, wrongKind.size()), wrongKind, wrongKind.size(),
         "json: cannot decode string into \"bomLines[1].id\" (integer)"},
        {"cut short", headOf(200, plain.size()), plain, plain.size() - 100, "GET"},
        {"an error answer", headOf(500, plain.size()), plain, plain.size(), "500"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        RawServer srv(inPieces(tc.head, tc.body, tc.sent));
        std::ostringstream verbose;
        auto c = client::Client::New(srv.url(), "tok", false, verbose);
        api::bomResponse got;
        auto st = c.Get("/v1/projects/1/bom", got);
        if (!tc.error.empty()) {
            ASSERT_FALSE(st);
            EXPECT_THAT(st.error().text(), ::testing::HasSubstr(tc.error));
            if (tc.error == "500") {
                const auto* e = st.error().find<client::APIResponseError>();
                ASSERT_NE(e, nullptr);
                EXPECT_EQ(e->Body, tc.body);
            }
            if (tc.error == "GET") {
                EXPECT_NE(st.error().find<client::APIRequestError>(), nullptr);
            }
            continue;
        }
        ASSERT_TRUE(st) << st.error().text();
        api::bomResponse want;
        ASSERT_TRUE(json::decodeInto(std::make_shared<const std::string>(tc.body), want));
        EXPECT_EQ(json::encode(got), json::encode(want));
        ASSERT_TRUE(got.BomLines.has_value());
        ASSERT_FALSE(got.BomLines->empty());
        if (got.BomLines->size() == 12000u) {
            EXPECT_TRUE(got.BomLines->back().Footprint->sharesItsBytes());
            EXPECT_FALSE(got.BomLines->back().Description->sharesItsBytes());  // it held an escape
        }
    }
}

// The sink on its own: what it hands over is the body as it came, whether
// or not it went to the decoder, and a decoder that ran is waited for.
TEST(ArrivingAnswer, HandsOverTheBodyAsItCame) {
    const std::string body(client::ArrivingAnswer::kMinBytes + 10, 'x');
    struct Case {
        std::string name;
        std::size_t announced;  // 0: none
        std::size_t written;
        bool decoderRuns;
        bool decoded;
    };
    const Case cases[] = {
        {"announced and whole", body.size(), body.size(), true, true},
        {"announced, cut short", body.size(), body.size() - 1, true, false},
        {"longer than announced", body.size() - 5, body.size(), true, false},
        {"small", 100, 100, false, false},
        {"no length", 0, body.size(), false, false},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        bool ran = false;
        std::size_t seen = 0;
        client::ArrivingAnswer sink(http::kMaxAnswerBytes, [&](std::string_view bytes, std::shared_ptr<const void>,
                                                               json::Arrival& arrival) {
            ran = true;
            seen = arrival.waitFor(bytes.size());
            return true;
        });
        if (tc.announced > 0) sink.expect(tc.announced);
        for (std::size_t at = 0; at < tc.written; at += 4096)
            ASSERT_TRUE(sink.write(std::string_view(body).substr(at, std::min<std::size_t>(4096, tc.written - at))));
        EXPECT_EQ(sink.decoded(), tc.decoded);
        EXPECT_EQ(ran, tc.decoderRuns);
        // What it waited for, or all there was (more than announced stops it early).
        if (tc.decoderRuns && tc.written <= tc.announced) {
            EXPECT_EQ(seen, tc.written);
        }
        EXPECT_EQ(sink.share().bytes, std::string_view(body).substr(0, tc.written));
    }
}
