// The upload session: the upload-URL request, slot matching, headers,
// retries with their pauses, and the failure paths.
#include "cmd/project/upload.h"

#include <unistd.h>

#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "client/errors.h"
#include "support/command_fixture.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using commandtest::status;
using testsupport::Reply;
using testsupport::ScriptedServer;

class UploadFiles : public ::testing::Test {
protected:
    ScriptedServer srv;
    testsupport::TempDir config;
    // Declared before env and c, which take these streams when they are built; members are set up
    // in the order in which they are declared.
    std::ostringstream out, err;
    cmd::Env env{out, err};
    // Needs srv to exist already for its address. The token given here must appear in API requests
    // and must not appear in storage requests.
    client::Client c = client::Client::New(srv.url(), "secret-token", false, err);
    testsupport::FakeClock clock;

    // Binary contents, NUL bytes included, so truncation would show.
    const std::vector<std::pair<std::string, std::string>> contents = {
        {"a.kicad_pcb", std::string("PCB\0\x01\xff-a", 8)},
        {"b.kicad_sch", "schematic b"},
        {"c.csv", "ref,qty\nR1,1\n"},
    };
    // Calls firstFiles while the fixture is being built, which works only because contents is
    // declared above it.
    std::vector<cmd::fileEntry> files = firstFiles(3);

    // The first n local files.
    std::vector<cmd::fileEntry> firstFiles(size_t n) const {
        std::vector<cmd::fileEntry> f;
        for (size_t i = 0; i < n; ++i) f.push_back({contents[i].first, contents[i].second});
        return f;
    }

    void SetUp() override {
        testsupport::setEnvironment(env, {{"XDG_CONFIG_HOME", config.path()}});
        clock.attach(env);
        // Plain lines, also when the tests run on a terminal.
        env.stderrIsTTY = [] { return false; };
    }

    // One upload slot as JSON. The headers argument is inserted as raw JSON, so a test can pass
    // pairs, odd lists or "null".
    std::string slot(const std::string& filename, const std::string& path, const std::string& headers = "[]") {
        return R"({"filename":")" + filename + R"(","uploadUrl":")" + srv.url() + path + R"(","objectKey":"key/)" +
               filename + R"(","validTill":"2030-01-01T00:00:00Z","headers":)" + headers + "}";
    }
    // The complete answer to an upload-URL request. The comma goes before each slot but the first,
    // so an empty list gives "uploads":[].
    std::string slots(const std::vector<std::string>& s) {
        std::string body = R"({"sessionId":"sess-1","uploads":[)";
        for (size_t i = 0; i < s.size(); ++i) body += (i ? "," : "") + s[i];
        return body + "]}";
    }
    // The storage uploads alone, in the order they arrived; the POST for the upload URLs is left
    // out.
    std::vector<testsupport::RecordedRequest> puts() const {
        std::vector<testsupport::RecordedRequest> p;
        for (const auto& r : srv.requests())
            if (r.method == "PUT") p.push_back(r);
        return p;
    }
};

// Checks the exact request body for a named, an empty and an absent workspace. An empty string is
// still sent, while nullopt drops the key altogether.
TEST_F(UploadFiles, RequestListsFilesAndWorkspaceAsGiven) {
    struct Case {
        std::optional<std::string> workspace;
        std::string body;
    };
    // The sizes are byte counts: 8 for the first file, whose content has a NUL byte after "PCB",
    // then 11 and 13. Counting up to the NUL would give 3.
    const std::string filesJSON =
        R"("files":[{"filename":"a.kicad_pcb","size":8},{"filename":"b.kicad_sch","size":11},{"filename":"c.csv","size":13}])";
    const Case cases[] = {
        {"my-team", R"({"workspace":"my-team",)" + filesJSON + "}"},
        {"", R"({"workspace":"",)" + filesJSON + "}"},  // present though empty
        {std::nullopt, "{" + filesJSON + "}"},          // left out
    };
    for (const auto& k : cases) {
        // Answers without any slot, so the request can be examined without a storage upload
        // following it.
        srv.on("POST", "/v1/projects/upload-urls", status(200, slots({})));
        auto r = cmd::project::uploadFiles(env, c, files, k.workspace);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_THAT(*r, IsEmpty());  // no slots: nothing uploaded, nothing returned
    }
    auto reqs = srv.requests();
    // Stops the test on a wrong count, since the loop below indexes both lists up to 3.
    ASSERT_EQ(reqs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(reqs[i].body, cases[i].body);
        EXPECT_EQ(reqs[i].header("content-type"), "application/json");
        EXPECT_EQ(reqs[i].header("authorization"), "Bearer secret-token");
    }
    EXPECT_EQ(err.str(), "");
}

TEST_F(UploadFiles, SlotsAreMatchedByPositionAndCarryTheirHeaders) {
    // The server names the slots in another order than the request: the
    // first file's bytes still go to the first slot.
    srv.on("POST", "/v1/projects/upload-urls",
           status(200, slots({slot("c.csv", "/store/1?sig=x", R"([["Content-Type","application/octet-stream"],["X-Lonely"]])"),
                             slot("renamed.kicad_sch", "/store/2", R"([["x-amz-acl","private"],["X-Amz-Acl","ignored-later"],["a","b","c"]])"),
                             slot("a.kicad_pcb", "/store/3", "null")})));
    // Each slot gets its own storage path, so the target of a PUT tells which slot it belongs to.
    for (const char* p : {"/store/1?sig=x", "/store/2", "/store/3"}) srv.on("PUT", p, status(200, ""));

    auto r = cmd::project::uploadFiles(env, c, files, "ws");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 3u);
    // The returned names and keys come from the slots, not from the local files: a.kicad_pcb was
    // uploaded under the slot called c.csv.
    EXPECT_EQ((*r)[0].Filename, "c.csv");
    EXPECT_EQ((*r)[0].ObjectKey, "key/c.csv");
    EXPECT_EQ((*r)[1].Filename, "renamed.kicad_sch");
    EXPECT_EQ((*r)[2].ObjectKey, "key/a.kicad_pcb");

    auto p = puts();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[0].target, "/store/1?sig=x");
    // Compares the full contents; the NUL byte in the first file would expose a body that was cut
    // short.
    EXPECT_EQ(p[0].body, files[0].data.view());
    EXPECT_EQ(p[1].body, files[1].data.view());
    EXPECT_EQ(p[2].body, files[2].data.view());
    // Storage requests go out without the API token.
    for (const auto& put : p) EXPECT_FALSE(put.hasHeader("authorization")) << put.target;

    EXPECT_EQ(p[0].header("content-type"), "application/octet-stream");
    // A list with one entry is no name-value pair, so headerMap skips it.
    EXPECT_FALSE(p[0].hasHeader("x-lonely"));
    EXPECT_FALSE(p[1].hasHeader("content-type"));
    // headerMap compares names by case, so both spellings stay in its map. Uppercase sorts first
    // there, which puts "private" last although it came first in the slot, and "private" is the
    // value that must arrive.
    EXPECT_EQ(p[1].header("x-amz-acl"), "private");
    // The list of three entries is skipped as well, rather than being read as a pair with
    // something left over.
    EXPECT_FALSE(p[1].hasHeader("a"));
    // Null headers are accepted as no headers, and no content type is added in their place.
    EXPECT_FALSE(p[2].hasHeader("content-type"));

    EXPECT_EQ(err.str(), "  uploaded c.csv\n  uploaded renamed.kicad_sch\n  uploaded a.kicad_pcb\n");
    // Pauses belong to retries only; three uploads that succeed at once take none.
    EXPECT_THAT(clock.sleeps, IsEmpty());
}

// Two pairs with exactly the same name share one entry in the map, so the later value overwrites
// the earlier one.
TEST_F(UploadFiles, LaterPairOfTheSameNameReplacesEarlierOne) {
    srv.on("POST", "/v1/projects/upload-urls",
           status(200, slots({slot("a", "/s", R"([["X-Tag","first"],["X-Tag","second"]])")})));
    srv.on("PUT", "/s", status(200, ""));
    // Three files meet a single slot here, so only the first file is sent.
    ASSERT_TRUE(cmd::project::uploadFiles(env, c, files, std::nullopt));
    ASSERT_EQ(puts().size(), 1u);
    EXPECT_EQ(puts()[0].header("x-tag"), "second");
}

// Two server errors use up two of the three attempts and the third succeeds; the second file must
// then go through as if nothing had happened.
TEST_F(UploadFiles, StorageFailingTwiceThenAccepting) {
    srv.on("POST", "/v1/projects/upload-urls", status(200, slots({slot("a.kicad_pcb", "/s/a"), slot("b.kicad_sch", "/s/b")})));
    srv.on("PUT", "/s/a", status(500, "try later"));
    srv.on("PUT", "/s/a", status(502, "bad gateway"));
    // Storage may accept with 201 or 204 as well as with 200.
    srv.on("PUT", "/s/a", status(201, ""));
    srv.on("PUT", "/s/b", status(204, ""));

    auto r = cmd::project::uploadFiles(env, c, firstFiles(2), std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->size(), 2u);
    EXPECT_EQ(err.str(),
              "  retrying a.kicad_pcb (attempt 2/3)...\n"
              "  retrying a.kicad_pcb (attempt 3/3)...\n"
              "  uploaded a.kicad_pcb\n"
              "  uploaded b.kicad_sch\n");
    // The pause before an attempt is its number less one, in seconds: 1 s before the second and 2
    // s before the third. There is none before a first attempt, so the second file adds nothing.
    EXPECT_THAT(clock.sleeps, ElementsAre(1s, 2s));
    auto p = puts();
    // Three PUTs for the first file and one for the second make four.
    ASSERT_GE(p.size(), 4u);
    for (const auto& put : p)
        if (put.target == "/s/a") {
            // Every attempt must send the whole file again from its first byte, not carry on where
            // the last one stopped.
            EXPECT_EQ(put.body, files[0].data.view());
        }
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
}

// When a file fails for the third time the session ends with an error: the keys already stored are
// not returned, and the files after it are not tried.
TEST_F(UploadFiles, ThreeRefusalsEndTheSession) {
    srv.on("POST", "/v1/projects/upload-urls",
           status(200, slots({slot("a.kicad_pcb", "/s/a"), slot("b.kicad_sch", "/s/b"), slot("c.csv", "/s/c")})));
    srv.on("PUT", "/s/a", status(200, ""));
    // The refusal stays in place for all three attempts, where a stub set with on would answer
    // once.
    srv.onSticky("PUT", "/s/b", status(403, "<Error>AccessDenied</Error>\n"));

    auto r = cmd::project::uploadFiles(env, c, files, "ws");
    ASSERT_FALSE(r);
    // The error names the file and quotes the storage answer, without the line break at its end.
    EXPECT_EQ(r.error().text(), "uploading b.kicad_sch: upload error 403: <Error>AccessDenied</Error>");
    // A storage refusal is not an API error.
    EXPECT_EQ(r.error().find<client::APIResponseError>(), nullptr);
    // No "uploaded" line follows the last retry; the failure is left to the returned error.
    EXPECT_EQ(err.str(),
              "  uploaded a.kicad_pcb\n"
              "  retrying b.kicad_sch (attempt 2/3)...\n"
              "  retrying b.kicad_sch (attempt 3/3)...\n");
    // Two pauses for three attempts: nothing is waited for after the last one.
    EXPECT_THAT(clock.sleeps, ElementsAre(1s, 2s));
    std::vector<std::string> putTargets;
    for (const auto& p : puts()) putTargets.push_back(p.target);
    EXPECT_THAT(putTargets, ElementsAre("/s/a", "/s/b", "/s/b", "/s/b"));  // c never attempted
}

// A PUT that never gets an HTTP answer is retried just like one that is refused, with the same
// pauses.
TEST_F(UploadFiles, UnreachableOrMalformedStorageURLIsRetriedToo) {
    // This answer has no "headers" for its slot and no session id, and is still good enough to
    // start the upload.
    srv.on("POST", "/v1/projects/upload-urls",
           status(200, R"({"uploads":[{"filename":"a.kicad_pcb","uploadUrl":"http://127.0.0.1:1/x","objectKey":"k"}]})"));
    auto refused = cmd::project::uploadFiles(env, c, firstFiles(1), std::nullopt);
    ASSERT_FALSE(refused);
    // Only the beginning is compared; the rest is whatever reason the client reported.
    EXPECT_THAT(refused.error().text(), ::testing::StartsWith("uploading a.kicad_pcb: upload failed: "));
    EXPECT_THAT(clock.sleeps, ElementsAre(1s, 2s));

    // The clock is shared by both halves of the test, so the first two pauses have to go before
    // the second pair is counted.
    clock.sleeps.clear();
    srv.on("POST", "/v1/projects/upload-urls",
           status(200, R"({"uploads":[{"filename":"a.kicad_pcb","uploadUrl":"","objectKey":"k"}]})"));
    auto malformed = cmd::project::uploadFiles(env, c, firstFiles(1), std::nullopt);
    ASSERT_FALSE(malformed);
    EXPECT_THAT(malformed.error().text(), ::testing::StartsWith("uploading a.kicad_pcb: "));
    EXPECT_THAT(clock.sleeps, ElementsAre(1s, 2s));
}

// The loop runs over the slots, not the files: with one slot for three files the call succeeds,
// and the result is shorter than the input. A caller that needs every file stored has to compare
// the two sizes.
TEST_F(UploadFiles, FewerSlotsThanFilesUploadsOnlyTheListedOnes) {
    srv.on("POST", "/v1/projects/upload-urls", status(200, slots({slot("a.kicad_pcb", "/s/a")})));
    srv.on("PUT", "/s/a", status(200, ""));
    auto r = cmd::project::uploadFiles(env, c, files, "ws");
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(puts().size(), 1u);
    EXPECT_EQ(err.str(), "  uploaded a.kicad_pcb\n");
}

// The count is checked before the loop; without that, the third slot would read files[2], past the
// end of a list of two.
TEST_F(UploadFiles, MoreSlotsThanFilesIsRefusedBeforeAnyUpload) {
    srv.on("POST", "/v1/projects/upload-urls",
           status(200, slots({slot("a.kicad_pcb", "/s/a"), slot("b.kicad_sch", "/s/b"), slot("extra", "/s/x")})));
    auto r = cmd::project::uploadFiles(env, c, firstFiles(2), "ws");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "requesting upload URLs: server returned 3 upload slots for 2 files");
    // Not even the two slots that do have files are used, so a refused answer leaves nothing in
    // storage.
    EXPECT_THAT(puts(), IsEmpty());
    EXPECT_EQ(err.str(), "");
}

// Covers both ways the first request can fail: an error status, and a success whose body is not
// JSON.
TEST_F(UploadFiles, FailedUploadURLRequestIsWrapped) {
    // The two answers are queued for the same path and used in order, one by each call of
    // uploadFiles below.
    srv.on("POST", "/v1/projects/upload-urls", status(422, R"({"error":"file too large","code":"TooLarge"})"));
    srv.on("POST", "/v1/projects/upload-urls", status(200, "<html>"));
    auto refused = cmd::project::uploadFiles(env, c, files, "ws");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "requesting upload URLs: API error 422: file too large (TooLarge)");
    // The original API error can still be found beneath the "requesting upload URLs" text, so
    // callers can act on its status code.
    const auto* apiErr = refused.error().find<client::APIResponseError>();
    ASSERT_NE(apiErr, nullptr);
    EXPECT_EQ(apiErr->StatusCode, 422);

    auto undecodable = cmd::project::uploadFiles(env, c, files, "ws");
    ASSERT_FALSE(undecodable);
    EXPECT_THAT(undecodable.error().text(), ::testing::StartsWith("requesting upload URLs: decoding response: "));
    // Neither failure got as far as sending a file.
    EXPECT_THAT(puts(), IsEmpty());
}

// A design file cut short by another program while it is uploaded: its
// mapping reads as zeros past the new end, and what was sent from it then
// is not the file. The upload fails naming the file, whatever the storage
// answered, and nothing counts as stored.
TEST_F(UploadFiles, AFileCutWhileItIsUploadedFailsNamingIt) {
    struct Case {
        const char* name;
        char cutAt;          // the file whose PUT cuts, 'a' or 'b'
        int cutFile;         // which of the two files is cut
        int firstReply;      // the storage's answer to that PUT
        std::string error;
        std::string lines;
    };
    testsupport::TempDir dir;
    const std::string a = dir.file("a.kicad_pcb"), b = dir.file("b.kicad_pcb");
    const Case cases[] = {
        // Cut after its first attempt went out whole: the retry meets zeros.
        {"cut between attempts", 'a', 0, 500, "uploading a.kicad_pcb: read " + a + ": the file changed while it was read",
         "  retrying a.kicad_pcb (attempt 2/3)...\n"},
        // The next file cut while the first is sent: it fails when sent.
        {"next file cut", 'a', 1, 200, "uploading b.kicad_pcb: read " + b + ": the file changed while it was read",
         "  uploaded a.kicad_pcb\n"},
        // Cut after it went out whole: what the storage holds is the file.
        {"cut once sent", 'b', 1, 200, "", "  uploaded a.kicad_pcb\n  uploaded b.kicad_pcb\n"},
    };
    int round = 0;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        err.str("");
        // Targets of this round's own: the server keeps earlier handlers.
        const std::string at = "/" + std::to_string(++round) + "/";
        const std::string bigA((200u << 10) + 7, 'A'), bigB((300u << 10) + 1, 'B');
        dir.write("a.kicad_pcb", bigA);
        dir.write("b.kicad_pcb", bigB);
        std::vector<cmd::fileEntry> mapped;
        for (const auto& path : {a, b}) {
            auto data = fileio::readWholeFile(path);
            ASSERT_TRUE(data && data->isMapped());
            mapped.push_back({path.substr(path.rfind('/') + 1), std::move(*data)});
        }
        srv.on("POST", "/v1/projects/upload-urls", status(200, slots({slot("a.kicad_pcb", at + "a"), slot("b.kicad_pcb", at + "b")})));
        const std::string cutPath = k.cutFile == 0 ? a : b;
        bool cut = false;
        srv.onHandler("PUT", at + k.cutAt, [&](const testsupport::RecordedRequest&) {
            if (cut) return status(200, "");
            cut = true;
            EXPECT_EQ(::truncate(cutPath.c_str(), 4096), 0);
            return status(k.firstReply, "");
        });
        srv.onHandler("PUT", at + (k.cutAt == 'a' ? "b" : "a"), [](const testsupport::RecordedRequest&) { return status(200, ""); });

        auto r = cmd::project::uploadFiles(env, c, mapped, std::nullopt);
        if (k.error.empty()) {
            ASSERT_TRUE(r) << r.error().text();
            EXPECT_EQ(r->size(), 2u);
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text(), k.error);
        }
        EXPECT_EQ(err.str(), k.lines);
        // Every PUT the storage got whole is the file as it was; a cut one
        // (zeros at its end) is never reported as uploaded.
        for (const auto& p : puts()) {
            if (!p.target.starts_with(at)) continue;
            const std::string& want = p.target.ends_with("a") ? bigA : bigB;
            if (p.body != want) { EXPECT_TRUE(p.body.size() == want.size() && p.body.back() == '\0') << p.target; }
        }
    }
}

// Through the whole command: a file cut mid-upload creates no project.
TEST_F(UploadFiles, AFileCutWhileItIsUploadedCreatesNothing) {
    testsupport::TempDir dir;
    dir.write("a.kicad_pcb", std::string(200u << 10, 'A'));
    const std::string a = dir.file("a.kicad_pcb");
    srv.on("POST", "/v1/projects/upload-urls", status(200, slots({slot("a.kicad_pcb", "/s/a")})));
    srv.onHandler("PUT", "/s/a", [&](const testsupport::RecordedRequest&) {
        EXPECT_EQ(::truncate(a.c_str(), 0), 0);
        return status(503, "");
    });
    int created = 0;
    auto st = cmd::project::uploadThenCreate(
        env, c, dir.path(), "", std::nullopt, [](size_t n) { return fmt::format("Uploading {} file(s)...\n", n); },
        [&](std::vector<api::createProjectFile>) -> util::Result<api::createProjectResponse> {
            ++created;
            return api::createProjectResponse{};
        },
        false, false);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "uploading a.kicad_pcb: read " + a + ": the file changed while it was read");
    EXPECT_EQ(created, 0);
    EXPECT_EQ(err.str(), "Uploading 1 file(s)...\n  retrying a.kicad_pcb (attempt 2/3)...\n");
}

// Calls the formatting function directly with fixed figures, so neither a terminal nor a clock is
// involved.
TEST(UploadProgressText, SizesRateAndName) {
    using cmd::project::uploadProgressText;
    // 44 letters and one Greek letter of two bytes: 45 characters in 46 bytes.
    const std::string long45 = std::string(44, 'n') + "\xCE\xA9";
    struct Case {
        const char* name;
        std::string file;
        uint64_t sent, size;
        std::chrono::nanoseconds elapsed;
        std::string line;
    };
    // The rate is bytes over seconds, with a unit of its own: 64 MiB in 500 ms is 128.0 MiB/s, and
    // 1 GiB in 2 s is half a GiB per second, shown as 512.0 MiB/s. The name of 39 letters and a
    // two-byte one has 40 characters but 41 bytes, so a limit in bytes would wrongly cut it.
    const Case cases[] = {
        {"nothing sent yet: no rate", "a.kicad_pcb", 0, 8, 0s, "  uploading a.kicad_pcb  0 B / 8 B"},
        {"no time passed: no rate", "a.kicad_pcb", 8, 8, 0s, "  uploading a.kicad_pcb  8 B / 8 B"},
        {"binary units, one decimal", "b", 1536, 3u << 20, 1s, "  uploading b  1.5 KiB / 3.0 MiB  1.5 KiB/s"},
        {"rate over the elapsed time", "b", 64ull << 20, 128ull << 20, 500ms,
         "  uploading b  64.0 MiB / 128.0 MiB  128.0 MiB/s"},
        {"gibibytes", "b", 1ull << 30, 5ull << 30, 2s, "  uploading b  1.0 GiB / 5.0 GiB  512.0 MiB/s"},
        {"long name cut by characters", long45, 0, 1, 0s, "  uploading " + std::string(37, 'n') + "...  0 B / 1 B"},
        {"forty characters stay whole", std::string(39, 'n') + "\xCE\xA9", 0, 1, 0s,
         "  uploading " + std::string(39, 'n') + "\xCE\xA9  0 B / 1 B"},
        {"control characters made visible", "a\x1b[2Jb", 0, 1, 0s, "  uploading a\\x1b[2Jb  0 B / 1 B"},
    };
    for (const auto& tc : cases) {
        // Adds the name of the case to any failure reported inside the loop.
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(uploadProgressText(tc.file, tc.sent, tc.size, tc.elapsed), tc.line);
    }
}

// On a terminal each file shows a live line, rewritten in place, that the
// "uploaded" line replaces; elsewhere the output is the plain lines alone.
class UploadProgressOnTerminal : public UploadFiles {
protected:
    // The redraws written for one file: the texts between the "\r\33[K"
    // sequences, up to and including its "uploaded" line.
    static std::vector<std::string> redraws(const std::string& err) {
        // For a text of clear, "A", clear, "B" the result is "A" and "B": each round skips the
        // sequence at pos and takes everything up to the next one.
        std::vector<std::string> parts;
        size_t pos = 0;
        const std::string clear = "\r\33[K";
        // EXPECT rather than ASSERT, because the fatal form cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(err.starts_with(clear)) << err;
        while (pos < err.size()) {
            // After the first round pos is always at a clear sequence, so only text that lacks one
            // at the very start is taken from pos itself.
            size_t start = err.compare(pos, clear.size(), clear) == 0 ? pos + clear.size() : pos;
            size_t next = err.find(clear, start);
            parts.push_back(err.substr(start, next == std::string::npos ? std::string::npos : next - start));
            // Moves to the next sequence, or to the end of the text when there is none, which ends
            // the loop.
            pos = next == std::string::npos ? err.size() : next;
        }
        return parts;
    }
};

TEST_F(UploadProgressOnTerminal, LiveLineThenUploadedLine) {
    // A clock that moves on with every look at it, so that each report of
    // libcurl may redraw the line and the rate can be computed.
    auto t = cmd::Clock::now();
    // Each look adds 150 ms, more than the 100 ms that must lie between two redraws, so the limit
    // never holds one back.
    env.now = [&t] { return t += 150ms; };
    // Undoes the plain-output setting that the inherited SetUp made just before.
    env.stderrIsTTY = [] { return true; };
    // 4 MiB, large enough for the figures to pass through several units on the way up.
    const std::string big(4 << 20, 'x');
    srv.on("POST", "/v1/projects/upload-urls", status(200, slots({slot("big.kicad_pcb", "/s/big"), slot("b.kicad_sch", "/s/b")})));
    srv.on("PUT", "/s/big", status(200, ""));
    srv.on("PUT", "/s/b", status(200, ""));
    std::vector<cmd::fileEntry> two;
    two.push_back({"big.kicad_pcb", big});
    two.push_back({"b.kicad_sch", std::string("schematic b")});

    auto r = cmd::project::uploadFiles(env, c, two, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    const std::string all = err.str();
    // The first "uploaded" line is the border between the two files: all up to its end belongs to
    // the first, and the rest begins with the clear sequence of the second.
    const size_t split = all.find("  uploaded big.kicad_pcb\n");
    ASSERT_NE(split, std::string::npos) << all;
    const size_t firstEnd = split + std::string("  uploaded big.kicad_pcb\n").size();

    const auto big1 = redraws(all.substr(0, firstEnd));
    ASSERT_GE(big1.size(), 2u);
    // Drawn by start() before any byte is sent; with no time passed there is no rate yet.
    EXPECT_EQ(big1.front(), "  uploading big.kicad_pcb  0 B / 4.0 MiB");
    EXPECT_EQ(big1.back(), "  uploaded big.kicad_pcb\n");
    // In between: the bytes sent so far, never going back, with a rate.
    const std::regex live(R"(  uploading big\.kicad_pcb  ([0-9.]+) (B|KiB|MiB) / 4\.0 MiB  [0-9.]+ (B|KiB|MiB|GiB)/s)");
    double last = 0;
    // Leaves out the starting line and the "uploaded" line. Every line between them must show a
    // rate: update ignores a report of 0 bytes because 0 is already drawn, and the clock has moved
    // on since start().
    for (size_t i = 1; i + 1 < big1.size(); ++i) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(big1[i], m, live)) << big1[i];
        // Turns the figure back into bytes so that lines in different units can be compared, such
        // as 1.5 KiB into 1536.
        const double scale = m[2] == "B" ? 1 : m[2] == "KiB" ? 1024 : 1048576;
        const double sent = std::stod(m[1]) * scale;
        // Equal values are allowed, since two reports can round to the same decimal: 1.50 and 1.54
        // MiB both read 1.5.
        EXPECT_GE(sent, last);
        last = sent;
    }
    const auto b = redraws(all.substr(firstEnd));
    ASSERT_GE(b.size(), 2u);
    // The second file starts a line of its own, with its own size and again from 0.
    EXPECT_EQ(b.front(), "  uploading b.kicad_sch  0 B / 11 B");
    EXPECT_EQ(b.back(), "  uploaded b.kicad_sch\n");
    EXPECT_EQ(puts().at(0).body.size(), big.size());
}

// Before each retry message and before the final error the live line has to be wiped, or the text
// would be written onto the end of it.
TEST_F(UploadProgressOnTerminal, RetryAndFailureClearTheLiveLine) {
    env.stderrIsTTY = [] { return true; };
    srv.on("POST", "/v1/projects/upload-urls", status(200, slots({slot("a.kicad_pcb", "/s/a")})));
    srv.onSticky("PUT", "/s/a", status(403, "denied"));
    auto r = cmd::project::uploadFiles(env, c, firstFiles(1), std::nullopt);
    ASSERT_FALSE(r);
    // The frozen test clock allows no redraw but the one at the start and
    // the one for the last byte; each attempt starts from 0 again.
    const std::string out = std::regex_replace(err.str(), std::regex("\r\33\\[K  uploading a\\.kicad_pcb  8 B / 8 B"), "");
    // Each attempt draws its zero line and clears it. The last clear has nothing after it, so the
    // terminal is left with an empty line for the error message.
    EXPECT_EQ(out,
              "\r\33[K  uploading a.kicad_pcb  0 B / 8 B\r\33[K"
              "  retrying a.kicad_pcb (attempt 2/3)...\n"
              "\r\33[K  uploading a.kicad_pcb  0 B / 8 B\r\33[K"
              "  retrying a.kicad_pcb (attempt 3/3)...\n"
              "\r\33[K  uploading a.kicad_pcb  0 B / 8 B\r\33[K");
}

// Keeps the plain-output setting from SetUp. The clock moves by 150 ms at each look, as in the
// live test, so the missing redraws are due to the terminal check and not to the time limit.
TEST_F(UploadProgressOnTerminal, PipeGetsThePlainLinesOnly) {
    srv.on("POST", "/v1/projects/upload-urls", status(200, slots({slot("a.kicad_pcb", "/s/a"), slot("b.kicad_sch", "/s/b")})));
    srv.on("PUT", "/s/a", status(200, ""));
    srv.on("PUT", "/s/b", status(200, ""));
    const std::string big(1 << 20, 'x');
    auto t = cmd::Clock::now();
    env.now = [&t] { return t += 150ms; };
    std::vector<cmd::fileEntry> two;
    two.push_back({"a.kicad_pcb", big});
    two.push_back({"b.kicad_sch", std::string("b")});
    auto r = cmd::project::uploadFiles(env, c, two, std::nullopt);
    ASSERT_TRUE(r) << r.error().text();
    // The whole text is compared, so a single clear sequence would make this fail.
    EXPECT_EQ(err.str(), "  uploaded a.kicad_pcb\n  uploaded b.kicad_sch\n");
}

}  // namespace
