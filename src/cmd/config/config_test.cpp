// `config` and the default workspace: the settings commands, and every
// command with --workspace taking the flag, then TRELLISFAB_WORKSPACE, then
// the setting, then nothing.
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cmd/config/config.h"
#include "cmd/helpers.h"
#include "support/command_fixture.h"

namespace {

using namespace commandtest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testsupport::readFile;

constexpr const char* kWorkspaces =
    R"({"workspaces":[{"id":1,"slug":"my-team","name":"My Team"},{"id":2,"slug":"acme","name":"Acme"}]})";

class ConfigCommand : public CommandTest {
protected:
    void setVar(const std::string& name, const std::optional<std::string>& value) {
        if (value) extraVars[name] = *value;
        else extraVars.erase(name);
    }
    std::string settingsFile() const { return config.file("trellisfab/config.json"); }
    void storeWorkspace(const std::string& slug) {
        testsupport::writeFile(settingsFile(), "{\"workspace\": \"" + slug + "\"}\n", 0600);
    }
};

TEST_F(ConfigCommand, SetGetListUnset) {
    srv.on("GET", "/v1/workspaces", ok(kWorkspaces));
    auto r = run({"config", "set", "workspace", "my-team"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(settingsFile()), "{\n  \"workspace\": \"my-team\"\n}\n");
    EXPECT_EQ(testsupport::permBits(settingsFile()), 0600);

    struct Case {
        std::vector<std::string> words;
        std::string out;
    };
    const Case set[] = {
        {{"config", "get", "workspace"}, "my-team\n"},
        {{"config", "get", "workspace", "--json"}, "{\n  \"workspace\": \"my-team\"\n}\n"},
        {{"config", "list"}, "workspace=my-team\n"},
        {{"config", "list", "--json"}, "{\n  \"workspace\": \"my-team\"\n}\n"},
    };
    for (const auto& c : set) {
        auto g = run(c.words);
        EXPECT_EQ(g.exitCode, 0) << g.err;
        EXPECT_EQ(g.out, c.out);
        EXPECT_EQ(g.err, "");
    }
    // The credentials file is another file, untouched.
    EXPECT_THAT(readFile(config.file("trellisfab/credentials.json")), ::testing::Not(HasSubstr("my-team")));

    r = run({"config", "unset", "workspace"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const Case unset[] = {
        {{"config", "list"}, "No settings found.\n"},
        {{"config", "list", "--json"}, "{}\n"},
    };
    for (const auto& c : unset) {
        auto g = run(c.words);
        EXPECT_EQ(g.exitCode, 0) << g.err;
        EXPECT_EQ(g.out, c.out);
    }
    r = run({"config", "get", "workspace"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: workspace is not set\n");
}

// A login replaces the credentials file whole; the settings are another
// file and outlive it.

TEST(ConfigJSON, OnATerminalC1ControlsAreEscaped) {
    // Stored values are checked when read (a slug is ASCII), but the writer
    // of settings must not rely on that: U+009B starts a control sequence on
    // a terminal that reads 8-bit controls. In a pipe the value stays as is.
    const std::vector<std::pair<std::string, std::string>> values{{"k\xC2\x9B", "a\xC2\x9B" "2Jb\xC2\x85"}};
    struct Case {
        bool terminal;
        std::string out;
    };
    const Case cases[] = {
        {true, "{\n  \"k\\u009b\": \"a\\u009b2Jb\\u0085\"\n}\n"},
        {false, "{\n  \"k\xC2\x9B\": \"a\xC2\x9B" "2Jb\xC2\x85\"\n}\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream out;
        cmd::setJSONToTerminal(out, c.terminal);
        ASSERT_TRUE(cmd::config::writeSettingsJSON(out, values).has_value());
        EXPECT_EQ(out.str(), c.out) << "terminal=" << c.terminal;
    }
}

TEST_F(ConfigCommand, ANewLoginKeepsTheSettings) {
    srv.on("GET", "/v1/workspaces", ok(kWorkspaces));
    auto r = run({"config", "set", "workspace", "my-team"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string settings = readFile(settingsFile());
    const std::string oldCredentials = readFile(config.file("trellisfab/credentials.json"));

    const std::string token = testsupport::makeJWT(R"({"sub":"u2","name":"Grace","exp":4102444800})");
    testsupport::InProcessOptions o;
    o.env = {{"XDG_CONFIG_HOME", config.path()}, {"TRELLISFAB_API_URL", srv.url()}};
    o.stdinText = token + "\n";
    r = testsupport::runInProcess({"auth", "login", "--with-token"}, o);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string credentials = readFile(config.file("trellisfab/credentials.json"));
    EXPECT_NE(credentials, oldCredentials);
    EXPECT_THAT(credentials, HasSubstr(token));

    EXPECT_EQ(readFile(settingsFile()), settings);
    r = run({"config", "get", "workspace"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "my-team\n");
    srv.on("GET", "/v1/projects?workspace=my-team", ok(R"({"projects":[]})"));
    r = run({"project", "list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(srv.requests().back().header("authorization"), "Bearer " + token);
}

TEST_F(ConfigCommand, UnknownKeysNameTheKnownKeysBadValuesTheRule) {
    struct Case {
        std::vector<std::string> words;
        std::string err;
    };
    const Case cases[] = {
        {{"config", "set", "editor", "vim"}, "Error: unknown setting \"editor\" (known: workspace)\n"},
        {{"config", "get", "editor"}, "Error: unknown setting \"editor\" (known: workspace)\n"},
        {{"config", "unset", "editor"}, "Error: unknown setting \"editor\" (known: workspace)\n"},
        {{"config", "set", "workspace", "my team"},
         "Error: invalid workspace slug \"my team\": only ASCII letters, digits, '-', '_' and '.' are allowed\n"},
    };
    for (const auto& c : cases) {
        auto r = run(c.words);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_FALSE(testsupport::exists(settingsFile()));
    EXPECT_THAT(srv.requests(), IsEmpty());
}

TEST_F(ConfigCommand, SetWorkspaceChecksMembershipWhenItCan) {
    // Not a member: refused, nothing stored.
    srv.on("GET", "/v1/workspaces", ok(kWorkspaces));
    auto r = run({"config", "set", "workspace", "elsewhere"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err,
              "Error: workspace \"elsewhere\" is not one of your workspaces (see `trellisfab workspace list`)\n");
    EXPECT_FALSE(testsupport::exists(settingsFile()));

    // The platform cannot say: stored, and the user is told.
    srv.on("GET", "/v1/workspaces", status(500, "down"));
    r = run({"config", "set", "workspace", "acme"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "Could not check workspace acme (API error 500: down); saved it unchecked.\n");
    EXPECT_EQ(readFile(settingsFile()), "{\n  \"workspace\": \"acme\"\n}\n");

    logOut();
    r = run({"config", "set", "workspace", "offline-team"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err,
              "Could not check workspace offline-team (not logged in — run `trellisfab auth login` first); saved it "
              "unchecked.\n");
    EXPECT_EQ(readFile(settingsFile()), "{\n  \"workspace\": \"offline-team\"\n}\n");
}

// Which workspace a name lookup searches, and what standard error says.
TEST_F(ConfigCommand, WorkspaceComesFromFlagThenEnvironmentThenSetting) {
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        std::optional<std::string> variable;
        std::optional<std::string> setting;
        std::string target;
        std::string err;
    };
    const Case cases[] = {
        {"nothing: no workspace, as before", {}, std::nullopt, std::nullopt, "/v1/projects", ""},
        {"setting", {}, std::nullopt, "my-team", "/v1/projects?workspace=my-team",
         "Using workspace my-team (from config)\n"},
        {"variable over setting", {}, "acme", "my-team", "/v1/projects?workspace=acme",
         "Using workspace acme (from TRELLISFAB_WORKSPACE)\n"},
        {"empty variable counts as unset", {}, "", "my-team", "/v1/projects?workspace=my-team",
         "Using workspace my-team (from config)\n"},
        {"flag over both, no note", {"-w", "flagged"}, "acme", "my-team", "/v1/projects?workspace=flagged", ""},
        {"explicitly empty flag stays empty", {"--workspace="}, "acme", "my-team", "/v1/projects", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(settingsFile().c_str());
        if (c.setting) storeWorkspace(*c.setting);
        setVar("TRELLISFAB_WORKSPACE", c.variable);
        srv.on("GET", c.target, ok(kListing));
        srv.on("GET", "/v1/projects/42", ok(kBoardJSON));
        std::vector<std::string> words{"project", "show", "my-board", "--json"};
        words.insert(words.end(), c.flags.begin(), c.flags.end());
        auto r = run(words);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, c.err);
        // --json output is the record alone, whatever the workspace's source.
        EXPECT_THAT(r.out, ::testing::StartsWith("{\n  \"id\": 42,"));
        EXPECT_THAT(srv.unusedStubs(), IsEmpty());
    }
}

TEST_F(ConfigCommand, RequiredWorkspaceFlagIsSatisfiedByTheDefault) {
    // Without a default: the parser's refusal, as before.
    auto r = run({"project", "list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.ends_with("Error: required flag(s) \"workspace\" not set\n")) << r.err;

    storeWorkspace("my-team");
    struct Case {
        std::vector<std::string> words;
        std::string target;
    };
    const Case cases[] = {
        {{"project", "list"}, "/v1/projects?workspace=my-team"},
        {{"order", "list"}, "/platform/v1/orders?workspace=my-team"},
        {{"issue", "list"}, "/v1/issues?workspace=my-team"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        srv.on("GET", c.target, ok(c.target.starts_with("/v1/issues") ? "[]" : "{}"));
        r = run(c.words);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // No project is looked up by name: nothing on standard error.
        EXPECT_EQ(r.err, "");
    }
    // An id needs no lookup and so no note.
    srv.on("GET", "/v1/projects/42", ok(kBoardJSON));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("complete")));
    r = run({"project", "show", "42"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(ConfigCommand, BadDefaultsAreClearErrors) {
    setVar("TRELLISFAB_WORKSPACE", "a&b");
    auto bad = run({"project", "show", "my-board"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_TRUE(bad.err.ends_with("Error: TRELLISFAB_WORKSPACE: invalid workspace slug \"a&b\": only ASCII "
                                  "letters, digits, '-', '_' and '.' are allowed\n"))
        << bad.err;
    setVar("TRELLISFAB_WORKSPACE", std::nullopt);
    testsupport::writeFile(settingsFile(), "{broken", 0600);
    auto r = run({"project", "list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("Error: reading settings: " + settingsFile()));
    // The flag never reads the file.
    srv.on("GET", "/v1/projects?workspace=t", ok("{}"));
    r = run({"project", "list", "-w", "t"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(srv.requests().size(), 1u);
}

TEST_F(ConfigCommand, AuthStatusNamesTheDefaultOnlyWhenSet) {
    const std::string base =
        "User:    Ada\nUser ID: u1\nAPI URL: " + srv.url() + "\nExpires: 2100-01-01T00:00:00Z\nStatus:  valid\n";
    testsupport::ScopedEnv tz{{"TZ", std::string("UTC")}};  // the expiry is shown in local time
    auto r = run({"auth", "status"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, base);

    storeWorkspace("my-team");
    r = run({"auth", "status"});
    EXPECT_EQ(r.out, base + "Workspace: my-team (from config)\n");
    setVar("TRELLISFAB_WORKSPACE", "acme");
    r = run({"auth", "status"});
    EXPECT_EQ(r.out, base + "Workspace: acme (from TRELLISFAB_WORKSPACE)\n");
    EXPECT_EQ(r.err, "");
}

// A settings file that cannot be read leaves the status as it is, and exit
// code 0, with a warning naming the file and the problem (escaped).
TEST_F(ConfigCommand, AuthStatusWarnsOfABrokenSettingsFile) {
    testsupport::ScopedEnv tz{{"TZ", std::string("UTC")}};
    const std::string dir = config.file("odd\x1b[2Jname");
    testsupport::writeCredentials(dir, testsupport::makeJWT(R"({"sub":"u1","name":"Ada","exp":4102444800})"), srv.url());
    const std::string shownFile = config.file("odd\\x1b[2Jname/trellisfab/config.json");
    const std::string base =
        "User:    Ada\nUser ID: u1\nAPI URL: " + srv.url() + "\nExpires: 2100-01-01T00:00:00Z\nStatus:  valid\n";
    struct Case {
        const char* name;
        std::string file;  // config.json
        std::string warning;
    };
    const Case cases[] = {
        {"not JSON", "{broken", "Warning: reading settings: " + shownFile + ": "},
        {"not an object", "[]\n", "Warning: reading settings: " + shownFile + ": not a JSON object\n"},
        {"a bad slug", "{\"workspace\": \"a b\"}", "Warning: reading settings: " + shownFile +
                                                       ": workspace: invalid workspace slug \"a b\": only ASCII letters, "
                                                       "digits, '-', '_' and '.' are allowed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::writeFile(dir + "/trellisfab/config.json", c.file, 0600);
        testsupport::InProcessOptions o;
        o.env = {{"XDG_CONFIG_HOME", dir}, {"TRELLISFAB_API_URL", srv.url()}};
        auto r = testsupport::runInProcess({"auth", "status"}, o);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, base);
        EXPECT_TRUE(r.err.starts_with(c.warning)) << r.err;
        EXPECT_TRUE(r.err.ends_with("\n")) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    }
}

}  // namespace
