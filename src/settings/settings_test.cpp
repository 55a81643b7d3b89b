// The settings file: kept apart from the credentials, replaced whole, owner
// only, and members it does not know left as they were.
#include "settings/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/fixtures.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::readFile;
using testsupport::TempDir;

class Settings : public ::testing::Test {
protected:
    TempDir tmp;
    std::string dir() const { return tmp.file("cfg/trellisfab"); }
    std::string file() const { return dir() + "/config.json"; }
    void store(const std::string& content) {
        ASSERT_EQ(std::system(("mkdir -p '" + dir() + "'").c_str()), 0);
        testsupport::writeFile(file(), content, 0644);
    }
};

TEST_F(Settings, SetGetUnsetRoundTripWithPrivateFile) {
    EXPECT_EQ(settings::Get(dir(), "workspace").value(), std::nullopt);
    EXPECT_THAT(settings::List(dir()).value(), IsEmpty());

    ASSERT_TRUE(settings::Set(dir(), "workspace", "my-team"));
    EXPECT_EQ(settings::Get(dir(), "workspace").value(), "my-team");
    EXPECT_EQ(readFile(file()), "{\n  \"workspace\": \"my-team\"\n}\n");
    EXPECT_EQ(testsupport::permBits(file()), 0600);
    EXPECT_EQ(testsupport::permBits(dir()), 0700);
    EXPECT_EQ(std::system(("test $(ls -A '" + dir() + "' | wc -l) -eq 1").c_str()), 0) << "a temporary file was left";

    ASSERT_TRUE(settings::Unset(dir(), "workspace"));
    EXPECT_EQ(settings::Get(dir(), "workspace").value(), std::nullopt);
    // Unsetting again is no error.
    EXPECT_TRUE(settings::Unset(dir(), "workspace"));
}

TEST_F(Settings, UnknownMembersAreKeptAndTheFileBecomesOwnerOnly) {
    store(R"({"editor":"vim","nested":{"a":[1,2]},"workspace":"old"})");
    ASSERT_EQ(chmod(file().c_str(), 0640), 0);
    ASSERT_TRUE(settings::Set(dir(), "workspace", "new-team"));
    EXPECT_EQ(readFile(file()),
              "{\n  \"editor\": \"vim\",\n  \"nested\": {\n    \"a\": [\n      1,\n      2\n    ]\n  },\n"
              "  \"workspace\": \"new-team\"\n}\n");
    EXPECT_EQ(testsupport::permBits(file()), 0600);
    ASSERT_TRUE(settings::Unset(dir(), "workspace"));
    EXPECT_THAT(readFile(file()), HasSubstr("\"editor\": \"vim\""));
    EXPECT_THAT(settings::List(dir()).value(), IsEmpty());
}

TEST_F(Settings, RefusesUnknownKeysAndBadValues) {
    struct Case {
        const char* name;
        std::string key, value, error;
    };
    const Case cases[] = {
        {"unknown key", "editor", "vim", "unknown setting \"editor\" (known: workspace)"},
        {"empty slug", "workspace", "", "a workspace slug cannot be empty"},
        {"slug that would add a query member", "workspace", "a&admin=1",
         "invalid workspace slug \"a&admin=1\": only ASCII letters, digits, '-', '_' and '.' are allowed"},
        {"slug with a line break", "workspace", "a\nb",
         "invalid workspace slug \"a\\nb\": only ASCII letters, digits, '-', '_' and '.' are allowed"},
        {"slug too long", "workspace", std::string(101, 'a'), "a workspace slug has at most 100 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = settings::Set(dir(), c.key, c.value);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), c.error);
        EXPECT_FALSE(testsupport::exists(file()));
    }
    EXPECT_TRUE(settings::Set(dir(), "workspace", std::string(100, 'a')));
    EXPECT_EQ(settings::Get(dir(), "nope").error().text(), "unknown setting \"nope\" (known: workspace)");
}

TEST_F(Settings, BrokenFilesAreErrorsNotSilentDefaults) {
    struct Case {
        const char* name;
        std::string content, errorEnd;
        bool setRepairs;  // a bad value is replaced; a file that cannot be read is left alone
    };
    const Case cases[] = {
        {"not JSON", "{workspace", "", false},
        {"not an object", "[\"my-team\"]", "config.json: not a JSON object", false},
        {"too large", std::string(settings::kMaxFileBytes + 1, ' '), "longer than 65536 bytes", false},
        {"value not a text", R"({"workspace":7})", "config.json: workspace must be a text", true},
        {"value hand-edited past the rule", R"({"workspace":"a b"})",
         "config.json: workspace: invalid workspace slug \"a b\": only ASCII letters, digits, '-', '_' and '.' are allowed",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.content);
        auto v = settings::Get(dir(), "workspace");
        ASSERT_FALSE(v);
        EXPECT_THAT(v.error().text(), HasSubstr(file()));
        EXPECT_TRUE(v.error().text().ends_with(c.errorEnd)) << v.error().text();
        EXPECT_FALSE(settings::List(dir()));
        EXPECT_EQ(static_cast<bool>(settings::Set(dir(), "workspace", "x")), c.setRepairs);
        if (c.setRepairs) EXPECT_EQ(settings::Get(dir(), "workspace").value(), "x");
        else EXPECT_EQ(readFile(file()), c.content);
    }
    // An empty file and JSON null for the key count as nothing set.
    store("");
    EXPECT_EQ(settings::Get(dir(), "workspace").value(), std::nullopt);
    store(R"({"workspace":null})");
    EXPECT_EQ(settings::Get(dir(), "workspace").value(), std::nullopt);
}

}  // namespace

namespace {

// A settings file another user could have planted (it chooses the
// workspace, and so what the commands touch) is refused, not read.
TEST_F(Settings, AFileOthersMayWriteIsRefused) {
    store(R"({"workspace":"planted"})");
    ASSERT_EQ(::chmod(file().c_str(), 0646), 0);
    auto got = settings::Get(dir(), "workspace");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(),
              "refusing to read " + file() + ": may be written by other users (mode 0646); set its mode to 0600");
    ASSERT_EQ(::chmod(file().c_str(), 0600), 0);
    EXPECT_EQ(settings::Get(dir(), "workspace").value(), "planted");
}

}  // namespace
