#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "cli/command.h"
#include "cli/manpage.h"
#include "cmd/manual.h"
#include "cmd/env.h"
#include "cmd/root.h"
#include "cmd/run.h"
#include "support/golden.h"
#include "support/harness.h"
#include "support/scripted_server.h"

namespace {

using namespace std::chrono_literals;
using cli::Command;

struct RunResult {
    int code;
    std::string out, err;
};

// trellisfab <words...> in-process. The run sees an empty configuration
// folder and no other variable: neither the shell the tests run in nor the
// user's own configuration reaches it.
RunResult run(const std::vector<std::string>& words) {
    testsupport::TempDir config;
    testsupport::InProcessOptions o;
    o.env = {{"XDG_CONFIG_HOME", config.path()}};
    auto r = testsupport::runInProcess(words, o);
    return {r.exitCode, r.out, r.err};
}

// Follows the words one level at a time and gives nullptr at the first one without a child of that
// name; an empty path gives the root. The tree keeps ownership, so the pointer is good only while
// root lives.
Command* find(Command& root, const std::vector<std::string>& path) {
    Command* c = &root;
    for (const auto& w : path) {
        c = c->findChild(w);
        if (!c) return nullptr;
    }
    return c;
}

// A tree whose handlers are replaced by one that records the run, so that
// the parser and the flag bindings can be checked without the handlers.
struct RecordingTree {
    testsupport::IsolatedEnv e;
    std::ostringstream& out = e.out;
    std::ostringstream& err = e.err;
    cmd::Env& env = e.env;
    std::unique_ptr<Command> root = cmd::NewRootCommand(env);
    std::string ranPath;
    // Optional, so that a handler that never ran differs from one that ran with no arguments.
    std::optional<cli::Args> ranArgs;
    const Command* ran = nullptr;

    RecordingTree() { replace(*root); }
    void replace(Command& c) {
        // Only commands with a handler and a parent are changed. Groups have no handler and are
        // left to show their help; help, completion with its subcommands and __complete keep their
        // own handlers, as they are not among the commands under test.
        if (c.handler && c.name() != "help" && c.name() != "completion" && c.parent() && c.parent()->name() != "completion" &&
            c.name() != "__complete") {
            // The lambda keeps this, so the tree must stay at the address where it was built; the
            // tests use it as a local variable and do not move it.
            c.handler = [this](Command& self, const cli::Args& a) -> util::Status {
                ranPath = self.commandPath();
                ran = &self;
                ranArgs = a;
                return {};
            };
        }
        // children() hands out const pointers to commands that are not const themselves, which
        // lets the recursion change them.
        for (const auto& child : c.children()) replace(*child);
    }
    // Calls the parser directly instead of cmd::Run, so the status comes back as it is, with no
    // exit code and no error report.
    util::Status run(const std::vector<std::string>& words) {
        return cli::execute(*root, words, cli::Streams{out, err}, cmd::kVersion);
    }
};

// The file name of a command's help under tests/golden/help/: its path,
// blanks made underscores ("trellisfab_project_bom_list.txt").
std::string goldenName(const Command& c) {
    std::string name = c.commandPath();
    std::replace(name.begin(), name.end(), ' ', '_');
    return name + ".txt";
}

// The words that ask for c's help: its path after the program name, then --help.
std::vector<std::string> helpWords(const Command& c) {
    std::vector<std::string> words;
    for (const Command* p = &c; p->parent() != nullptr; p = p->parent()) words.insert(words.begin(), p->name());
    words.push_back("--help");
    return words;
}

// The rules a help text does not show, after it: the argument count and the
// required flags.
std::string rulesNotInHelp(const Command& c) {
    std::string out;
    if (c.exactArgs) out += "# arguments: exactly " + std::to_string(*c.exactArgs) + "\n";
    for (const auto& f : c.flags)
        if (f.required) out += "# required: --" + f.name + "\n";
    return out.empty() ? out : "\n" + out;
}

// Every visible command's help, as `trellisfab <command> --help` prints it,
// against the reviewed copies in tests/golden/help/ (rewritten by
// scripts/update-golden.sh). A new command needs its file there; a removed
// one leaves a stale file that fails the test.
TEST(CmdTree, HelpOfEveryCommandMatchesTheGoldenFiles) {
    testsupport::IsolatedEnv e;
    auto root = cmd::NewRootCommand(e.env);
    std::map<std::string, std::string> texts;
    cli::forEachCommand(*root, [&](const Command& c) {
        for (const Command* p = &c; p != nullptr; p = p->parent())
            if (p->hidden) return;
        auto r = run(helpWords(c));
        EXPECT_EQ(r.code, 0) << c.commandPath();
        EXPECT_EQ(r.err, "") << c.commandPath();
        texts[goldenName(c)] = r.out + rulesNotInHelp(c);
    });
    const std::string report = testsupport::compareGolden(TRELLISFAB_SOURCE_DIR "/tests/golden/help", texts);
    EXPECT_TRUE(report.empty()) << report;
}

// Groups build their commands when a command line first looks below them.
// Whatever a command line asks for, the lazily built tree answers as one
// built whole beforehand does: help, usage and flag failures, typos and
// their suggestions, completion of command words, flags and arguments
// (nothing logged in: no live candidates), the manual pages.
TEST(CmdTree, ALazilyBuiltTreeAnswersAsTheWholeTreeDoes) {
    struct Answer {
        bool ok;
        std::string text;
        bool operator==(const Answer&) const = default;
    };
    auto answer = [](const cli::Args& words, bool buildWhole) {
        testsupport::IsolatedEnv e;
        auto root = cmd::NewRootCommand(e.env);
        if (buildWhole) cli::forEachCommand(*root, [](const Command&) {});
        auto st = cli::execute(*root, words, cli::Streams{e.out, e.err}, cmd::kVersion);
        return Answer{bool(st), e.out.str() + "|" + e.err.str() + "|" + (st ? "" : st.error().text())};
    };

    testsupport::IsolatedEnv e;
    auto whole = cmd::NewRootCommand(e.env);
    cli::addStandardCommands(*whole);
    std::vector<cli::Args> paths;
    cli::forEachCommand(*whole, [&](const Command& c) {
        cli::Args path;
        for (const Command* p = &c; p->parent() != nullptr; p = p->parent()) path.insert(path.begin(), p->name());
        paths.push_back(path);
    });
    ASSERT_GT(paths.size(), 40u);
    size_t groups = 0;
    for (const auto& path : paths) {
        const Command* c = find(*whole, path);
        ASSERT_NE(c, nullptr);
        auto with = [&](std::initializer_list<std::string> before, std::initializer_list<std::string> after) {
            cli::Args w(before);
            w.insert(w.end(), path.begin(), path.end());
            w.insert(w.end(), after);
            return w;
        };
        std::vector<cli::Args> lines = {
            with({}, {"--help"}),
            with({"help"}, {}),
            with({}, {"--no-such-flag"}),
            with({"--verbose"}, {"-h"}),
            // A flag the root does not know, looked up below it.
            with({"-w", "team"}, {"--help"}),
            with({"__complete"}, {""}),
            with({"__complete"}, {"-"}),
            with({"__complete"}, {"--w"}),
            with({"__complete", "help"}, {""}),
        };
        if (c->disableFlagParsing) lines.resize(2);
        if (!c->handler) {
            ++groups;
            lines.push_back(with({}, {}));
            lines.push_back(with({}, {"lst"}));
        }
        for (const auto& words : lines) {
            const Answer lazy = answer(words, false);
            EXPECT_EQ(lazy, answer(words, true)) << ::testing::PrintToString(words);
            EXPECT_FALSE(lazy.text.empty()) << ::testing::PrintToString(words);
        }
    }
    EXPECT_GT(groups, 8u);

    testsupport::IsolatedEnv fresh;
    auto lazyRoot = cmd::NewRootCommand(fresh.env);
    const auto lazyPages = cli::manPages(*lazyRoot, cmd::manualInfo("2027-01-01"));
    const auto wholePages = cli::manPages(*whole, cmd::manualInfo("2027-01-01"));
    ASSERT_EQ(lazyPages.size(), wholePages.size());
    for (size_t i = 0; i < lazyPages.size(); ++i) {
        EXPECT_EQ(lazyPages[i].name, wholePages[i].name);
        EXPECT_EQ(lazyPages[i].text, wholePages[i].text) << wholePages[i].name;
    }
}

TEST(CmdTree, EveryWayOfAskingForHelpGivesTheSameText) {
    const std::string rootHelp = run({"--help"}).out;
    EXPECT_TRUE(rootHelp.starts_with("The command-line tool for TrellisFab.\n\nUsage:\n")) << rootHelp;
    for (const std::vector<std::string>& words : {std::vector<std::string>{}, {"help"}, {"-h"}, {"--verbose"}}) {
        auto r = run(words);
        EXPECT_EQ(r.code, 0) << ::testing::PrintToString(words);
        EXPECT_EQ(r.out, rootHelp) << ::testing::PrintToString(words);
        EXPECT_EQ(r.err, "") << ::testing::PrintToString(words);
    }
    const std::string watchHelp = run({"project", "watch", "--help"}).out;
    EXPECT_TRUE(watchHelp.starts_with("Watch import status until completion\n\nUsage:\n")) << watchHelp;
    EXPECT_EQ(run({"help", "project", "watch"}).out, watchHelp);
    EXPECT_EQ(run({"project", "watch", "-h"}).out, watchHelp);
    // Help comes before the argument rule: no argument is needed.
    auto show = run({"project", "show", "--help"});
    EXPECT_EQ(show.code, 0);
    EXPECT_EQ(show.err, "");
    EXPECT_TRUE(show.out.starts_with("Show project details and import status\n\nUsage:\n")) << show.out;
}

TEST(CmdTree, HelpVersionAndParserFailuresThroughTheEntryPoint) {
    testsupport::IsolatedEnv e;
    auto tree = cmd::NewRootCommand(e.env);
    auto usage = [&](const std::vector<std::string>& path) { return cli::usageText(*find(*tree, path)) + "\n"; };
    auto help = [&](const std::vector<std::string>& path) { return cli::helpText(*find(*tree, path)); };

    struct Case {
        std::vector<std::string> words;
        int code;
        std::string out, err;
    };
    const Case cases[] = {
        {{"project"}, 0, help({"project"}), ""},
        {{"project", "bom"}, 0, help({"project", "bom"}), ""},
        {{"-v"}, 0, "trellisfab 0.9.0\n", ""},
        {{"--version"}, 0, "trellisfab 0.9.0\n", ""},
        {{"--verbose", "--version"}, 0, "trellisfab 0.9.0\n", ""},
        {{"project", "list", "--version"}, 1, "", usage({"project", "list"}) + "Error: unknown flag: --version\n"},
        {{"project", "-v"}, 1, "", usage({"project"}) + "Error: unknown shorthand flag: 'v' in -v\n"},
        {{"projct"}, 1, "", "Error: unknown command \"projct\" for \"trellisfab\"\n\nDid you mean this?\n\tproject\n\n"},
        {{"wrkspace", "list"}, 1, "", "Error: unknown command \"wrkspace\" for \"trellisfab\"\n\nDid you mean this?\n\tworkspace\n\n"},
        {{"frobnicate"}, 1, "", "Error: unknown command \"frobnicate\" for \"trellisfab\"\n"},
        // A typo after a group fails as one after the root does.
        {{"project", "lst"}, 1, "", "Error: unknown command \"lst\" for \"trellisfab project\"\n\nDid you mean this?\n\tlist\n\n"},
        {{"auth", "statsu"}, 1, "", "Error: unknown command \"statsu\" for \"trellisfab auth\"\n\nDid you mean this?\n\tstatus\n\n"},
        {{"project", "lsit", "my-board"}, 1, "",
         "Error: unknown command \"lsit\" for \"trellisfab project\"\n\nDid you mean this?\n\tlist\n\n"},
        {{"project", "bom", "-w", "t", "lst"}, 1, "",
         "Error: unknown command \"lst\" for \"trellisfab project bom\"\n\nDid you mean this?\n\tlist\n\n"},
        {{"project", "frobnicate"}, 1, "", "Error: unknown command \"frobnicate\" for \"trellisfab project\"\n"},
        {{"project", "show"}, 1, "", usage({"project", "show"}) + "Error: accepts 1 arg(s), received 0\n"},
        {{"project", "bom", "set-part", "1003"}, 1, "", usage({"project", "bom", "set-part"}) + "Error: accepts 2 arg(s), received 1\n"},
        {{"project", "list"}, 1, "", usage({"project", "list"}) + "Error: required flag(s) \"workspace\" not set\n"},
        {{"issue", "create", "8001"}, 1, "", usage({"issue", "create"}) + "Error: required flag(s) \"title\" not set\n"},
        {{"project", "list", "-w"}, 1, "", usage({"project", "list"}) + "Error: flag needs an argument: 'w' in -w\n"},
        {{"order", "list", "--workspace"}, 1, "", usage({"order", "list"}) + "Error: flag needs an argument: --workspace\n"},
        {{"project", "show", "42", "--help", "--jsn"}, 1, "", usage({"project", "show"}) + "Error: unknown flag: --jsn\n"},
        {{"project", "watch", "42", "--timeout", "soon"}, 1, "",
         usage({"project", "watch"}) + "Error: invalid argument \"soon\" for \"--timeout\" flag: time: invalid duration \"soon\"\n"},
        {{"project", "create", "a", "b", "-w", "t", "--wait=maybe"}, 1, "",
         usage({"project", "create"}) + "Error: invalid argument \"maybe\" for \"--wait\" flag: must be true or false\n"},
        {{"workspace", "list", "---json"}, 1, "", usage({"workspace", "list"}) + "Error: bad flag syntax: ---json\n"},
        {{"project", "show", "42", "--help", "extra"}, 0, help({"project", "show"}), ""},
    };
    for (const auto& c : cases) {
        auto r = run(c.words);
        std::string label = ::testing::PrintToString(c.words);
        EXPECT_EQ(r.code, c.code) << label;
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, c.err) << label;
    }
}

// The shell the tests run in may hold a token, a default workspace, an API
// URL and a configuration folder of its own. A run in-process sees none of
// them, through either way this file starts one: nothing is asked of that
// API, the required workspace stays missing, and no one is logged in.
TEST(CmdTree, TheProcessEnvironmentNeverReachesAnInProcessRun) {
    testsupport::ScriptedServer srv;
    testsupport::TempDir shellConfig;
    testsupport::writeCredentials(shellConfig.path(), testsupport::makeJWT(R"({"sub":"u-stored","name":"Stored"})"), srv.url());
    shellConfig.write("trellisfab/config.json", R"({"workspace":"from-settings"})");
    testsupport::ScopedEnv shell{{"TRELLISFAB_WORKSPACE", std::string("from-shell")},
                                 {"TRELLISFAB_TOKEN", testsupport::makeJWT(R"({"sub":"u-shell","name":"Shell"})")},
                                 {"TRELLISFAB_API_URL", srv.url()},
                                 {"XDG_CONFIG_HOME", shellConfig.path()}};

    auto status = run({"auth", "status"});
    EXPECT_EQ(status.code, 0);
    EXPECT_EQ(status.out, "Not logged in.\nRun `tf auth login` to authenticate.\n");
    EXPECT_EQ(status.err, "");

    for (const std::vector<std::string>& words : {std::vector<std::string>{"project", "list"}, {"order", "list"}}) {
        auto r = run(words);
        EXPECT_EQ(r.code, 1) << ::testing::PrintToString(words);
        EXPECT_TRUE(r.err.ends_with("Error: required flag(s) \"workspace\" not set\n")) << r.err;
    }

    RecordingTree t;
    auto st = t.run({"project", "list"});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "required flag(s) \"workspace\" not set");
    EXPECT_EQ(t.ran, nullptr);

    EXPECT_TRUE(srv.requests().empty()) << srv.requests().size() << " requests reached the shell's API";
}

// The values the parser stored in the flags of the command that ran (its
// own options struct) and in the global options.
struct Ran {
    // References into a RecordingTree, so a Ran must not outlive the tree it was made from.
    const Command& command;
    const cmd::GlobalOptions& global;
    // Searches the command's own flags; the global ones are declared on the root and are read
    // through global instead.
    const cli::Flag& flag(const std::string& name) const {
        for (const auto& f : command.flags)
            if (f.name == name) return f;
        // ADD_FAILURE marks the test failed but does not leave the function, so there must be a
        // flag to return; it is static because a reference goes back to the caller.
        ADD_FAILURE() << command.commandPath() << " has no flag --" << name;
        static const cli::Flag none;
        return none;
    }
    // The pointer is null when the flag is of another kind. The text given then equals no expected
    // value, so a flag of the wrong kind fails the check instead of crashing it.
    std::string text(const std::string& name) const { return flag(name).text ? *flag(name).text : "<not a text flag>"; }
    bool sw(const std::string& name) const { return flag(name).sw && *flag(name).sw; }
    std::vector<std::string> list(const std::string& name) const { return flag(name).list ? *flag(name).list : std::vector<std::string>{"<not a list>"}; }
    std::chrono::nanoseconds duration(const std::string& name) const { return flag(name).duration ? *flag(name).duration : -1ns; }
};

TEST(CmdTree, FlagsReachTheOptionsOfTheRun) {
    struct Case {
        std::vector<std::string> words;
        std::string path;
        cli::Args args;
        std::function<void(const Ran&)> check;
    };
    // An empty -w value still satisfies the required flag. A flag of the leaf may come before the
    // command words: in "-w team project create" the parser takes team as the value, not as a
    // command. A list flag splits at commas and adds up when repeated: "open,closed" then "triage"
    // gives three entries. 1h30m is 60 + 30 = 90 minutes, and without --timeout the default of 5
    // minutes remains.
    const Case cases[] = {
        {{"project", "list", "-w", ""}, "trellisfab project list", {}, [](auto& o) { EXPECT_EQ(o.text("workspace"), ""); }},
        {{"project", "list", "-w", "team", "extra", "words"}, "trellisfab project list", {"extra", "words"},
         [](auto& o) { EXPECT_EQ(o.text("workspace"), "team"); }},
        {{"project", "list", "-w", "team", "--verbose"}, "trellisfab project list", {},
         [](auto& o) { EXPECT_TRUE(o.global.verbose); }},
        {{"--api-url", "http://127.0.0.1:9", "--login-url=http://l", "project", "list", "--workspace=team", "--json"},
         "trellisfab project list", {}, [](auto& o) {
             EXPECT_EQ(o.global.apiURL, "http://127.0.0.1:9");
             EXPECT_EQ(o.global.loginURL, "http://l");
             EXPECT_TRUE(o.sw("json"));
             EXPECT_FALSE(o.global.verbose);
         }},
        {{"-w", "team", "project", "create", "board", "./dir", "--wait"}, "trellisfab project create", {"board", "./dir"},
         [](auto& o) {
             EXPECT_EQ(o.text("workspace"), "team");
             EXPECT_TRUE(o.sw("wait"));
             EXPECT_FALSE(o.sw("json"));
         }},
        {{"project", "watch", "42"}, "trellisfab project watch", {"42"}, [](auto& o) { EXPECT_EQ(o.duration("timeout"), 5min); }},
        {{"project", "watch", "42", "--timeout", "1h30m"}, "trellisfab project watch", {"42"},
         [](auto& o) { EXPECT_EQ(o.duration("timeout"), 90min); }},
        {{"issue", "list", "-w", "acme", "--status", "open,closed", "--status", "triage", "--order", "8001"},
         "trellisfab issue list", {}, [](auto& o) {
             EXPECT_EQ(o.list("status"), (std::vector<std::string>{"open", "closed", "triage"}));
             EXPECT_EQ(o.text("order"), "8001");
         }},
        {{"issue", "create", "8001", "--title", "Wrong footprint", "--comment", "see C12"}, "trellisfab issue create", {"8001"},
         [](auto& o) {
             EXPECT_EQ(o.text("title"), "Wrong footprint");
             EXPECT_EQ(o.text("comment"), "see C12");
         }},
        {{"project", "bom", "set-dnp", "1001", "C3"}, "trellisfab project bom set-dnp", {"1001", "C3"}, [](auto&) {}},
        {{"update", "now"}, "trellisfab update", {"now"}, [](auto&) {}},
    };
    for (const auto& c : cases) {
        // A new tree per row, since the parser writes into its variables and an earlier row's
        // --json would otherwise stay set.
        RecordingTree t;
        auto st = t.run(c.words);
        std::string label = ::testing::PrintToString(c.words);
        // The message is built only when the assertion fails, so error() is not called on a
        // success.
        ASSERT_TRUE(st) << label << ": " << st.error().text();
        EXPECT_EQ(t.ranPath, c.path) << label;
        // Must stop here when no handler ran, as the next line reads the optional.
        ASSERT_TRUE(t.ranArgs) << label;
        EXPECT_EQ(*t.ranArgs, c.args) << label;
        ASSERT_NE(t.ran, nullptr) << label;
        c.check(Ran{*t.ran, t.env.global});
        EXPECT_EQ(t.out.str(), "") << label;
        EXPECT_EQ(t.err.str(), "") << label;
    }
}

// finishRun takes a code from an exit error only when that is the outermost error. Wrapped, as in
// "watching: still running", the code 2 is ignored and the run ends with 1. An exit error with an
// empty message sets its code and prints nothing, which lets a command report a state by its code
// alone.
TEST(CmdRun, ExitCodeComesOnlyFromTheErrorItself) {
    struct Case {
        util::Status result;
        int code;
        std::string err;
    };
    const Case cases[] = {
        {{}, 0, ""},
        {util::fail("boom"), 1, "Error: boom\n"},
        {util::fail(cmd::exitError(2, "")), 2, ""},
        {util::fail(cmd::exitError(1, "Import failed")), 1, "Error: Import failed\n"},
        {util::fail(cmd::exitError(3, "odd")), 3, "Error: odd\n"},
        {util::fail(util::wrap("watching", cmd::exitError(2, "still running"))), 1, "Error: watching: still running\n"},
    };
    for (const auto& c : cases) {
        std::ostringstream err;
        EXPECT_EQ(cmd::finishRun(c.result, err), c.code) << c.err;
        EXPECT_EQ(err.str(), c.err);
    }
}

}  // namespace
