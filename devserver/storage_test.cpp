/*
 * Tests the storage layer from three sides: which object keys are accepted, how a signed upload
 * request is checked, and how an object is written. The signing tests pass the current time in as
 * a number, so they never wait or read a clock. The writer test runs the same steps against a
 * memory store and a folder store, since both must behave alike to a caller.
 */
#include "storage.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "support/harness.h"

namespace devserver {
namespace {

// Base time in seconds for the signing tests; expiry times are offsets from it, which keeps
// results the same on each run.
constexpr int64_t kNow = 1'700'000'000;

TEST(DevserverStorage, ObjectKeysAreRestrictedToSafeSegments) {
    for (const char* good : {"uploads/abc/0/board.kicad_sch", "a", "a-b_c.d/e"}) EXPECT_TRUE(validObjectKey(good)) << good;
    for (const char* bad : {"", "/abs", "a//b", "a/", "../x", "a/../b", "a/./b", "..", "a b", "a%2Fb", "a\\b", "ü"})
        EXPECT_FALSE(validObjectKey(bad)) << bad;
    // The space and both brackets each become "_", which gives the doubled "_" before "v2", while
    // the dot of the extension is kept.
    EXPECT_EQ(safeKeySegment("My Board (v2).kicad_sch"), "My_Board__v2_.kicad_sch");
    EXPECT_EQ(safeKeySegment(".."), "file");
    EXPECT_EQ(safeKeySegment(""), "file");
    // The slashes are replaced too, so the dots end up inside one longer segment and no longer
    // form a ".." segment.
    EXPECT_TRUE(validObjectKey("u/" + safeKeySegment("../../etc/passwd")));
}

TEST(DevserverStorage, SignatureCoversMethodKeyExpiryAndContentType) {
    UrlSigner signer("k");
    const std::string key = "uploads/s/0/board.kicad_sch";
    const std::string ct(kUploadContentType);
    const int64_t expires = kNow + 60;
    const std::string sig = signer.Sign("PUT", key, expires, ct);
    // SHA-256 gives 32 bytes, written as two hex digits each.
    EXPECT_EQ(sig.size(), 64u);

    struct Case {
        const char* name;
        std::string method, key;
        std::optional<std::string> expires, sig;
        std::string contentType;
        int64_t now;
        const char* code;  // "" = accepted
    };
    const std::string exp = std::to_string(expires);
    std::string upperSig = sig;
    for (auto& c : upperSig) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Guards the upper-case row below: a signature made of digits alone would not change, and that
    // row would then test nothing.
    ASSERT_NE(upperSig, sig);
    // Expiry is inclusive: now equal to expires passes and one second more is refused. A missing
    // or malformed value gives AccessDenied, while a well-formed signature over other data gives
    // SignatureDoesNotMatch. The last row also carries a signature for another key, yet expects
    // InvalidObjectKey, so the key's form must be reported first.
    const Case cases[] = {
        {"valid", "PUT", key, exp, sig, ct, kNow, ""},
        {"valid at the expiry second", "PUT", key, exp, sig, ct, expires, ""},
        {"expired", "PUT", key, exp, sig, ct, expires + 1, "AccessDenied"},
        {"other key", "PUT", "uploads/s/1/board.kicad_sch", exp, sig, ct, kNow, "SignatureDoesNotMatch"},
        {"other method", "POST", key, exp, sig, ct, kNow, "SignatureDoesNotMatch"},
        {"expiry moved", "PUT", key, std::to_string(expires + 3600), sig, ct, kNow, "SignatureDoesNotMatch"},
        {"wrong content type", "PUT", key, exp, sig, "text/plain", kNow, "SignatureDoesNotMatch"},
        {"no content type", "PUT", key, exp, sig, "", kNow, "SignatureDoesNotMatch"},
        {"upper-case hex", "PUT", key, exp, upperSig, ct, kNow, "AccessDenied"},
        {"missing sig", "PUT", key, exp, std::nullopt, ct, kNow, "AccessDenied"},
        {"missing expires", "PUT", key, std::nullopt, sig, ct, kNow, "AccessDenied"},
        {"expires not a number", "PUT", key, std::string("soon"), sig, ct, kNow, "AccessDenied"},
        {"traversal key", "PUT", "../state.json", exp, sig, ct, kNow, "InvalidObjectKey"},
    };
    for (const auto& c : cases) {
        auto v = signer.Check(c.method, c.key, c.expires, c.sig, c.contentType, c.now);
        EXPECT_EQ(v.code, c.code) << c.name << ": " << v.message;
    }
    // The same request signed with another key must differ, so the secret really enters the
    // signature.
    EXPECT_NE(UrlSigner("other").Sign("PUT", key, expires, ct), sig);
    auto wrongType = signer.Check("PUT", key, exp, sig, "text/plain", kNow);
    EXPECT_NE(wrongType.message.find("application/octet-stream"), std::string::npos) << wrongType.message;
}

TEST(DevserverStorage, ErrorDocumentEscapesItsText) {
    auto doc = storageErrorDocument("AccessDenied", "a <b> & \"c\"");
    EXPECT_NE(doc.find("<Code>AccessDenied</Code>"), std::string::npos);
    EXPECT_NE(doc.find("<Message>a &lt;b&gt; &amp; &quot;c&quot;</Message>"), std::string::npos) << doc;
}

// Both kinds of store: an object is visible only after Commit, a writer
// dropped half-way leaves the previous object, and the bytes come back.
TEST(DevserverStorage, WritersCommitWholeObjectsOnly) {
    testsupport::TempDir dir;
    for (std::string root : {std::string(), dir.path() + "/objects"}) {
        SCOPED_TRACE(root.empty() ? "memory" : "folder");
        auto store = ObjectStore::Open(root);
        ASSERT_TRUE(store.has_value()) << store.error().text();
        const std::string key = "uploads/s/0/a.csv";
        {
            auto w = (*store)->Begin(key, 6);
            ASSERT_TRUE(w.has_value());
            ASSERT_TRUE((*w)->Append("abc", 3).has_value());
            // Bytes already appended must stay invisible until Commit.
            EXPECT_FALSE((*store)->Exists(key));
            ASSERT_TRUE((*w)->Append("def", 3).has_value());
            ASSERT_TRUE((*w)->Commit().has_value());
        }
        EXPECT_EQ((*store)->Size(key), 6u);
        {
            // Starts an overwrite of the same key with an unknown size, then abandons it.
            auto w = (*store)->Begin(key, 0);
            ASSERT_TRUE(w.has_value());
            ASSERT_TRUE((*w)->Append("partial", 7).has_value());
        }  // dropped without Commit
        auto got = (*store)->Get(key);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(**got, "abcdef");
        EXPECT_FALSE((*store)->Get("uploads/none").has_value());
        // Begin itself must refuse a bad key, without relying on an earlier signature check.
        EXPECT_FALSE((*store)->Begin("../escape", 0).has_value());
        if (!root.empty()) {
            // No temporary files are left behind.
            int files = 0;
            for (auto& e : std::filesystem::recursive_directory_iterator(root)) files += e.is_regular_file();
            EXPECT_EQ(files, 1);
        }
    }
}

}  // namespace
}  // namespace devserver
