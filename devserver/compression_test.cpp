// Answers of the development platform are gzipped at the fastest level for
// a client that accepts gzip, and never brotli-compressed by the HTTP
// library; streamed answers (the BOM) stay as they are.
#include "compression.h"

#include <zlib.h>

#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "seed.h"
#include "server.h"

namespace devserver {
namespace {

TEST(DevserverCompression, AcceptEncodingValues) {
    struct Case {
        const char* value;
        bool gzip;
    };
    const Case cases[] = {
        {"deflate, gzip, br, zstd", true}, {"GZIP", true},      {"br;q=1, gzip;q=0.5", true}, {"*", true},
        {"br", false},                     {"", false},         {"gzip;q=0", false},          {"gzip; q=0.000", false},
        {"x-gzip", false},                 {"gzipped", false},  {"identity, *;q=0", false},   {"gzip;q=0.001", true},
    };
    for (const auto& c : cases) EXPECT_EQ(acceptsGzip(c.value), c.gzip) << c.value;
}

std::string gunzip(const std::string& in) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, 15 + 16), Z_OK);
    std::string out;
    char buf[1 << 14];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        out.append(buf, sizeof buf - z.avail_out);
    }
    EXPECT_EQ(rc, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

TEST(DevserverCompression, AnswersAreGzippedOnlyForClientsThatAcceptIt) {
    Config config;
    config.host = "127.0.0.1";
    config.port = 0;
    config.tokenSecret = "test-secret";
    config.seedPath = std::string(TRELLISFAB_SOURCE_DIR) + "/devserver/fixtures/seed.json";
    auto opened = Server::Open(config);
    ASSERT_TRUE(opened) << opened.error().text();
    Server& server = **opened;
    std::thread running([&] { server.Run(); });
    httplib::Client c("127.0.0.1", server.port());
    c.set_decompress(false);
    const std::string bearer = "Bearer " + server.IssueToken(*server.store().User(101));

    struct Case {
        const char* name;
        const char* path;
        const char* acceptEncoding;  // nullptr: no header
        bool authorized;
        int status;
        bool gzipped;
    };
    const Case cases[] = {
        {"listing, as libcurl asks", "/v1/workspaces", "deflate, gzip, br, zstd", true, 200, true},
        {"listing, brotli only", "/v1/workspaces", "br", true, 200, false},
        {"listing, gzip refused", "/v1/workspaces", "gzip;q=0, br", true, 200, false},
        {"listing, nothing asked", "/v1/workspaces", nullptr, true, 200, false},
        {"an error of a handler", "/v1/projects/999999", "gzip, br", true, 404, true},
        {"an error before routing", "/v1/workspaces", "gzip, br", false, 401, true},
        {"an error before routing, brotli only", "/v1/workspaces", "br", false, 401, false},
        {"a streamed BOM", "/v1/projects/42/bom", "gzip, br", true, 200, false},
        // A listing is kept ready made, gzipped the first time it is asked for.
        {"a kept listing, nothing asked", "/v1/projects?workspace=my-team", nullptr, true, 200, false},
        {"a kept listing, gzip asked", "/v1/projects?workspace=my-team", "gzip", true, 200, true},
        {"a kept listing, gzip asked again", "/v1/projects?workspace=my-team", "gzip", true, 200, true},
        {"a kept listing, brotli only", "/v1/projects?workspace=my-team", "br", true, 200, false},
    };
    std::map<std::string, std::string> plain;  // path and status -> body as sent without compression
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        httplib::Headers headers;
        if (tc.authorized) headers.emplace("Authorization", bearer);
        if (tc.acceptEncoding) headers.emplace("Accept-Encoding", tc.acceptEncoding);
        auto res = c.Get(tc.path, headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, tc.status);
        EXPECT_EQ(res->get_header_value_count("Content-Type"), 1u);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json");
        EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
        const std::string key = std::string(tc.path) + " " + std::to_string(tc.status);
        if (tc.gzipped) {
            EXPECT_EQ(res->get_header_value("Content-Encoding"), "gzip");
            const std::string body = gunzip(res->body);
            if (plain.count(key)) EXPECT_EQ(body, plain[key]);
            else plain[key] = body;
        } else {
            EXPECT_FALSE(res->has_header("Content-Encoding"));
            if (plain.count(key)) EXPECT_EQ(res->body, plain[key]);
            else plain[key] = res->body;
        }
        EXPECT_EQ(plain[key].back(), '\n');
    }
    server.Stop();
    running.join();
}

}  // namespace
}  // namespace devserver
