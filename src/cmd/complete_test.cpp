// Live completion: workspace slugs and project names from the platform
// through the hidden __complete command, and nothing at all when the
// platform cannot say.
#include "cmd/complete.h"


#include <algorithm>
#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_fixture.h"

namespace {

using namespace commandtest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kWorkspaces =
    R"({"workspaces":[{"id":1,"slug":"my-team","name":"My Team"},{"id":2,"slug":"acme-electronics"},)"
    R"({"id":3,"slug":"evil\u001b]0;x\u0007"},{"id":4,"slug":"two words"},{"id":5,"slug":"acme-labs"}]})";

// What completion offers for a partly typed command word: the visible
// commands of the group at path that begin with prefix, in name order, one
// a line. Taken from the tree, so that a new command moves the expectation
// with it.
std::string commandWordLines(const std::vector<std::string>& path, const std::string& prefix) {
    testsupport::IsolatedEnv e;
    auto root = cmd::NewRootCommand(e.env);
    const cli::Command* group = root.get();
    for (const auto& w : path) group = group ? group->findChild(w) : nullptr;
    if (!group) return "<no group " + ::testing::PrintToString(path) + ">";
    std::vector<std::string> names;
    for (const auto& c : group->children())
        if (!c->hidden && c->name().starts_with(prefix)) names.push_back(c->name());
    std::sort(names.begin(), names.end());
    std::string lines;
    for (const auto& n : names) lines += n + "\n";
    return lines;
}

TEST_F(CommandTest, CompletionAsksThePlatform) {
    const std::string projectS = commandWordLines({"project"}, "s");
    ASSERT_FALSE(projectS.empty()) << "no project command begins with s: pick another prefix";
    struct Case {
        std::vector<std::string> words;  // after __complete
        std::string target;              // the one request expected, "" for none
        std::string body;
        std::string out;
    } cases[] = {
        {{"project", "list", "-w", ""}, "/v1/workspaces", kWorkspaces, "my-team\nacme-electronics\nacme-labs\n:1\n"},
        {{"issue", "list", "--workspace", "acme"}, "/v1/workspaces", kWorkspaces, "acme-electronics\nacme-labs\n:1\n"},
        {{"project", "create", "b", "dir", "-w", "z"}, "/v1/workspaces", kWorkspaces, ":1\n"},
        // --flag=value as --flag value, the typed "--flag=" kept in front.
        {{"project", "list", "--workspace=acme"}, "/v1/workspaces", kWorkspaces,
         "--workspace=acme-electronics\n--workspace=acme-labs\n:1\n"},
        {{"order", "list", "--workspace="}, "/v1/workspaces", kWorkspaces,
         "--workspace=my-team\n--workspace=acme-electronics\n--workspace=acme-labs\n:1\n"},
        {{"project", "watch", "--timeout=1"}, "", "", ":1\n"},
        {{"project", "list", "--json="}, "", "", ":1\n"},
        // Project names: the lookup's listing, duplicates once, names that
        // would be read as an id left out.
        {{"project", "show", ""}, "/v1/projects", kListing, "other\nmy-board\n:1\n"},
        {{"project", "bom", "list", "-w", "my-team", "my"}, "/v1/projects?workspace=my-team", kListing, "my-board\n:1\n"},
        {{"project", "revision", "create", "--workspace=my-team", "o"}, "/v1/projects?workspace=my-team", kListing, "other\n:1\n"},
        {{"project", "watch", "-wmy-team", ""}, "/v1/projects?workspace=my-team", kListing, "other\nmy-board\n:1\n"},
        // Only the <project> argument: the path after it is a file name.
        {{"project", "revision", "create", "my-board", ""}, "", "", ":0\n"},
        {{"project", "status", "42", ""}, "", "", ":0\n"},
        // Flags and commands as before, without asking.
        {{"project", "show", "--w"}, "", "", "--workspace\n:1\n"},
        {{"project", "s"}, "", "", projectS + ":1\n"},
        // Settings: the keys, then for workspace the user's slugs.
        {{"config", "set", ""}, "", "", "workspace\n:1\n"},
        {{"config", "get", "w"}, "", "", "workspace\n:1\n"},
        {{"config", "unset", ""}, "", "", "workspace\n:1\n"},
        {{"config", "get", "x"}, "", "", ":1\n"},
        {{"config", "set", "workspace", ""}, "/v1/workspaces", kWorkspaces, "my-team\nacme-electronics\nacme-labs\n:1\n"},
        {{"config", "set", "workspace", "acme-e"}, "/v1/workspaces", kWorkspaces, "acme-electronics\n:1\n"},
        {{"config", "set", "workspace", "my-team", ""}, "", "", ":1\n"},
        {{"config", "get", "workspace", ""}, "", "", ":1\n"},
        {{"config", "set", "colour", ""}, "", "", ":1\n"},
        // A failed call, an answer that does not decode: nothing.
        {{"project", "show", ""}, "/v1/projects", "", ":1\n"},
        {{"project", "list", "-w", ""}, "/v1/workspaces", "{not json", ":1\n"},
    };
    for (const auto& c : cases) {
        if (!c.target.empty()) srv.on("GET", c.target, c.body.empty() ? status(500) : ok(c.body));
        const size_t before = srv.requests().size();
        std::vector<std::string> words = {"__complete"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        auto r = run(words);
        const std::string label = ::testing::PrintToString(c.words);
        EXPECT_EQ(r.exitCode, 0) << label;
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, "") << label;
        std::vector<std::string> asked = targets();
        asked.erase(asked.begin(), asked.begin() + static_cast<std::ptrdiff_t>(before));
        if (c.target.empty()) {
            EXPECT_THAT(asked, IsEmpty()) << label;
        } else {
            EXPECT_THAT(asked, ElementsAre("GET " + c.target)) << label;
        }
        EXPECT_THAT(srv.unusedStubs(), IsEmpty()) << label;
    }
}

// A URL typed on the line is where Enter would send the token; Tab must not
// send it there first. The origin in force without the line is asked.
TEST_F(CommandTest, CompletionNeverAsksTheApiUrlTypedOnTheLine) {
    testsupport::ScriptedServer typed;
    srv.onSticky("GET", "/v1/workspaces", ok(kWorkspaces));
    struct Case {
        std::vector<std::string> words;
        std::string out;
    } cases[] = {
        {{"__complete", "--api-url", typed.url(), "order", "list", "-w", "my"}, "my-team\n:1\n"},
        {{"__complete", "order", "list", "--api-url=" + typed.url(), "--workspace=my"}, "--workspace=my-team\n:1\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.words).out, c.out) << ::testing::PrintToString(c.words);
    EXPECT_THAT(typed.requests(), IsEmpty());
    EXPECT_THAT(targets(), ElementsAre("GET /v1/workspaces", "GET /v1/workspaces"));
}

// Names from the server that the shell would read as a flag, or that would
// break the line or reach the terminal, are never offered.
TEST_F(CommandTest, CompletionDropsCandidatesThatLookLikeFlagsOrHoldControls) {
    srv.on("GET", "/v1/projects",
           ok(R"({"projects":[{"id":1,"name":"--api-url=http://127.0.0.1:9"},{"id":2,"name":"-x"},)"
              R"({"id":3,"name":"a\nb"},{"id":4,"name":"a\u0085b"},{"id":5,"name":"a\u009bb"},)"
              R"({"id":6,"name":"a\u2028b"},{"id":7,"name":"a\u00a0b"},{"id":8,"name":"a\tb"},)"
              R"j({"id":9,"name":"a\u007fb"},{"id":10,"name":"$(touch${IFS}F)"},{"id":11,"name":"caf\u00e9-x"},)j"
              R"({"id":12,"name":"a-b"}]})"));
    auto r = run({"__complete", "project", "show", ""});
    // Shell syntax is kept: each shell's script quotes what it inserts.
    EXPECT_EQ(r.out, "$(touch${IFS}F)\ncaf\u00e9-x\na-b\n:1\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(CommandTest, CompletionWhenNotLoggedInOffersNothingAndSaysNothing) {
    logOut();
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"__complete", "project", "list", "-w", ""}, {"__complete", "project", "show", "m"}}) {
        auto r = run(words);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.out, ":1\n");
        EXPECT_EQ(r.err, "");
    }
    EXPECT_THAT(targets(), IsEmpty());
}

TEST(LiveCompletion, ASlowPlatformGivesNoCandidates) {
    testsupport::ScriptedServer srv;
    srv.on("GET", "/v1/workspaces", testsupport::delayed(ok(kWorkspaces), 1500ms));
    testsupport::IsolatedEnv isolated;
    cmd::Env& env = isolated.env;
    const std::string url = srv.url();
    env.newClient = [url](const cmd::GlobalOptions&, std::ostream& verbose) {
        return util::Result<client::Client>(client::Client::New(url, testsupport::makeJWT("{}"), false, verbose));
    };
    EXPECT_THAT(cmd::askPlatform(env, cmd::workspaceSlugs, 100ms), IsEmpty());

    // The same answer in time is taken.
    srv.on("GET", "/v1/workspaces", ok(kWorkspaces));
    EXPECT_THAT(cmd::askPlatform(env, cmd::workspaceSlugs, 5s), ::testing::Contains("my-team"));
}

// What libraries keep per thread is released as the thread ends; an answer
// is taken only once that is over, so that the program never exits while a
// thread still tears its state down (a race seen as leak reports at exit).
TEST(LiveCompletion, TheAskingThreadHasEndedWhenItsAnswerIsTaken) {
    static std::atomic<bool> ended{false};
    struct SlowThreadEnd {
        ~SlowThreadEnd() {
            std::this_thread::sleep_for(300ms);
            ended = true;
        }
    };
    testsupport::ScriptedServer srv;
    srv.on("GET", "/v1/workspaces", ok(kWorkspaces));
    testsupport::IsolatedEnv isolated;
    cmd::Env& env = isolated.env;
    const std::string url = srv.url();
    env.newClient = [url](const cmd::GlobalOptions&, std::ostream& verbose) {
        return util::Result<client::Client>(client::Client::New(url, testsupport::makeJWT("{}"), false, verbose));
    };
    auto ask = [](client::Client& c) {
        thread_local SlowThreadEnd mark;
        (void)&mark;
        return cmd::workspaceSlugs(c);
    };
    EXPECT_THAT(cmd::askPlatform(env, ask, 5s), ::testing::Contains("my-team"));
    EXPECT_TRUE(ended.load());
}

TEST(LiveCompletion, TypedFlagValue) {
    struct Case {
        std::vector<std::string> words;
        std::string want;
    } cases[] = {
        {{"project", "list", "-w", "a"}, "a"},
        {{"project", "list", "--workspace", "a"}, "a"},
        {{"project", "list", "--workspace=a"}, "a"},
        {{"project", "list", "-wa"}, "a"},
        {{"project", "list", "-w=a"}, "a"},
        {{"-w", "a", "-w", "b"}, "b"},       // the last one given
        {{"project", "list", "-w"}, ""},     // no value yet
        {{"--", "-w", "a"}, ""},             // after -- nothing is a flag
        {{"--workspaces", "a"}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmd::typedFlagValue(c.words, "workspace", "w"), c.want) << ::testing::PrintToString(c.words);
    }
}

}  // namespace
