// The development platform end to end, in-process: uploads through the presigned storage URLs.
#include "server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/devserver_fixture.h"
#include "support/harness.h"

namespace devserver {
namespace {

using namespace testsupport::platform;

TEST(DevserverServer, StorageUploadsCheckSignatureExpiryAndContentType) {
    Running r([](Config& c) { c.maxBodyBytes = 1024; });
    Api api(r, r.token());
    api::uploadUrlsRequest req;
    req.Files = {{"../../evil name.csv", 3}};
    auto slots = api.decode<api::uploadUrlsResponse>(api.post("/v1/projects/upload-urls", json::encode(req)));
    ASSERT_EQ(slots.Uploads.size(), 1u);
    const auto& slot = slots.Uploads[0];
    EXPECT_EQ(slot.Filename, "evil name.csv");
    EXPECT_TRUE(validObjectKey(slot.ObjectKey)) << slot.ObjectKey;
    EXPECT_TRUE(slot.ObjectKey.ends_with("/evil_name.csv")) << slot.ObjectKey;
    EXPECT_EQ(slot.ValidTill, "2024-06-01T13:00:00Z");
    const std::string url = slot.UploadURL;
    ASSERT_TRUE(url.starts_with(r.server->baseURL() + "/storage/" + slot.ObjectKey + "?expires=")) << url;

    const int64_t nowSec = kStartMs / 1000;
    auto signedURL = [&](int64_t expires) {
        return fmt::format("{}/storage/{}?expires={}&sig={}", r.server->baseURL(), slot.ObjectKey, expires,
                           r.server->urlSigner().Sign("PUT", slot.ObjectKey, expires, kUploadContentType));
    };
    std::string tampered = url;
    tampered.back() = tampered.back() == '0' ? '1' : '0';
    struct Case {
        const char* name;
        std::string url;
        std::string contentType;
        std::string body;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"bad signature", tampered, "application/octet-stream", "abc", 403, "SignatureDoesNotMatch"},
        {"expired", signedURL(nowSec - 1), "application/octet-stream", "abc", 403, "AccessDenied"},
        {"wrong content type", url, "text/plain", "abc", 403, "SignatureDoesNotMatch"},
        {"no signature", r.server->baseURL() + "/storage/" + slot.ObjectKey, "application/octet-stream", "abc", 403, "AccessDenied"},
        {"too large", url, "application/octet-stream", std::string(1025, 'x'), 413, "EntityTooLarge"},
        {"accepted", url, "application/octet-stream", "abc", 200, ""},
    };
    for (const auto& c : cases) {
        auto reply = putRaw(r, c.url, c.body, c.contentType);
        EXPECT_EQ(reply.status, c.status) << c.name << ": " << reply.body;
        if (*c.code) {
            EXPECT_NE(reply.body.find(fmt::format("<Code>{}</Code>", c.code)), std::string::npos) << c.name << ": " << reply.body;
        }
    }
    auto stored = r.server->objects().Get(slot.ObjectKey);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(**stored, "abc");

    // A refused upload's body is read away: the same connection carries the
    // next request.
    auto same = r.client();
    const std::string path = url.substr(r.server->baseURL().size());
    auto refused = same.Put((path.substr(0, path.size() - 1) + (path.back() == '0' ? "1" : "0")).c_str(), "xyz", "application/octet-stream");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    auto next = same.Put(path.c_str(), "xyz", "application/octet-stream");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200) << next->body;
    EXPECT_EQ(**r.server->objects().Get(slot.ObjectKey), "xyz");

    // Storage is write-only and the key must stay inside the store.
    auto cli = r.client();
    auto get = cli.Get(("/storage/" + slot.ObjectKey).c_str());
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
    auto escape = cli.Put("/storage/..%2Fstate.json?expires=1&sig=00", "x", "application/octet-stream");
    ASSERT_TRUE(escape);
    EXPECT_EQ(escape->status, 400);
}

TEST(DevserverServer, LargeUploadsAreStoredWhole) {
    testsupport::TempDir dir;
    Running r([&](Config& c) { c.dataDir = dir.path(); });
    Api api(r, r.token());
    std::string big(8 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
    auto files = upload(r, api, {{"big.kicad_pcb", big}});
    ASSERT_EQ(files.size(), 1u);
    auto stored = r.server->objects().Get(files[0].ObjectKey);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(**stored == big);
}

}  // namespace
}  // namespace devserver
