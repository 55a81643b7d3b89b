#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "cli/command.h"
#include "cmd/env.h"
#include "cmd/run.h"

namespace {

using namespace std::chrono_literals;
using cli::Command;

struct RunResult {
    int code;
    std::string out, err;
};

RunResult run(const std::vector<std::string>& words) {
    std::ostringstream out, err;
    cmd::Env env(out, err);
    int code = cmd::Run(words, env);
    return {code, out.str(), err.str()};
}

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
    std::ostringstream out, err;
    cmd::Env env{out, err};
    std::unique_ptr<Command> root = cmd::NewRootCommand(env);
    std::string ranPath;
    std::optional<cli::Args> ranArgs;
    const Command* ran = nullptr;

    RecordingTree() { replace(*root); }
    void replace(Command& c) {
        if (c.handler && c.name() != "help" && c.name() != "completion" && c.parent() && c.parent()->name() != "completion" &&
            c.name() != "__complete") {
            c.handler = [this](Command& self, const cli::Args& a) -> util::Status {
                ranPath = self.commandPath();
                ran = &self;
                ranArgs = a;
                return {};
            };
        }
        for (const auto& child : c.children()) replace(*child);
    }
    util::Status run(const std::vector<std::string>& words) {
        return cli::execute(*root, words, cli::Streams{out, err}, cmd::kVersion);
    }
};

TEST(CmdTree, EveryCommandHasItsUseLineHelpArgumentRuleAndFlags) {
    // Flags as "shorthand,name,kind,required,help".
    struct Case {
        std::vector<std::string> path;
        std::string use, shortHelp;
        int args;  // -1: no rule
        bool group;
        std::set<std::string> flags;
    };
    const std::string ws = "w,workspace,text,no,Workspace slug (for name resolution)";
    const std::string json = ",json,switch,no,Output as JSON";
    // Every command with --json takes --jq as well.
    const std::string jq = ",jq,text,no,Filter the JSON output with a jq expression (implies --json)";
    const Case cases[] = {
        {{"api"}, "api <path>", "Send an authenticated request to the API", 1, false,
         {"X,method,text,no,HTTP method (default GET, or POST with a body)",
          ",input,text,no,Read the request body from a file (- for standard input)",
          "f,field,list,no,Add a text member key=value to the JSON body",
          "F,typed-field,list,no,Add a member key=value whose value is a number, true, false or null",
          "H,header,list,no,Add a request header \"Name: value\"",
          "i,include,switch,no,Print the status line and headers before the body",
          ",jq,text,no,Filter the JSON answer with a jq expression"}},
        {{"auth"}, "auth", "Manage authentication", -1, true, {}},
        {{"auth", "login"}, "login", "Log in via browser", -1, false,
         {",with-token,switch,no,Read the token from standard input instead of opening a browser"}},
        {{"auth", "logout"}, "logout", "Remove stored credentials", -1, false, {}},
        {{"auth", "status"}, "status", "Show current auth status", -1, false, {}},
        {{"auth", "token"}, "token", "Print the token that API commands send", -1, false, {}},
        {{"config"}, "config", "Manage settings", -1, true, {}},
        {{"config", "get"}, "get <key>", "Print the value of a setting", 1, false, {json, jq}},
        {{"config", "list"}, "list", "List the settings that are set", -1, false, {json, jq}},
        {{"config", "set"}, "set <key> <value>", "Store a setting", 2, false, {}},
        {{"config", "unset"}, "unset <key>", "Remove a setting", 1, false, {}},
        {{"issue"}, "issue", "Manage order issues", -1, true, {}},
        {{"issue", "list"}, "list", "List issues", -1, false,
         {"w,workspace,text,no,Workspace slug (required)", ",order,text,no,Filter by order ID",
          ",status,list,no,Filter by status (open, closed)", json, jq}},
        {{"issue", "create"}, "create <order-id>", "Create a new issue on an order", 1, false,
         {",title,text,yes,Issue title (required)", ",comment,text,no,Initial comment body", json, jq}},
        {{"order"}, "order", "View orders", -1, true, {}},
        {{"order", "list"}, "list", "List orders in a workspace", -1, false, {"w,workspace,text,yes,Workspace slug", json, jq}},
        {{"order", "show"}, "show <order-id>", "Show order details", 1, false, {json, jq}},
        {{"part"}, "part", "Search and inspect parts", -1, true, {}},
        {{"part", "search"}, "search <query>", "Search for parts by MPN or description", 1, false, {json, jq}},
        {{"project"}, "project", "Manage projects", -1, true, {}},
        {{"project", "list"}, "list", "List projects in a workspace", -1, false, {"w,workspace,text,yes,Workspace slug", json, jq}},
        {{"project", "show"}, "show <project>", "Show project details and import status", 1, false, {ws, json, jq}},
        {{"project", "bom"}, "bom", "Manage BOM for a project", -1, true, {}},
        {{"project", "bom", "list"}, "list <project>", "List BOM lines for a project", 1, false,
         {ws, ",json,switch,no,Output full BOM detail as JSON", ",csv,switch,no,Output BOM lines as CSV (RFC 4180)", jq}},
        {{"project", "bom", "set-part"}, "set-part <bom-line-id> <part-id>", "Set the part for a BOM line", 2, false, {json, jq}},
        {{"project", "bom", "set-dnp"}, "set-dnp <bom-line-id> <ref>", "Mark a placement as Do Not Place (DNP)", 2, false, {json, jq}},
        {{"project", "bom", "clear-dnp"}, "clear-dnp <bom-line-id> <ref>", "Clear Do Not Place (DNP) for a placement", 2, false,
         {json, jq}},
        {{"project", "create"}, "create <name> <path>", "Upload EDA files and create a new project", 2, false,
         {"w,workspace,text,yes,Workspace slug", ",wait,switch,no,Wait for import to complete",
          ",json,switch,no,Output result as JSON", jq}},
        {{"project", "status"}, "status <project>", "Check import status for a project", 1, false, {ws, json, jq}},
        {{"project", "watch"}, "watch <project>", "Watch import status until completion", 1, false,
         {ws, ",timeout,duration,no,Maximum time to wait for import"}},
        {{"project", "revision"}, "revision", "Manage project revisions", -1, true, {}},
        {{"project", "revision", "create"}, "create <project> <path>", "Upload EDA files as a new revision", 2, false,
         {ws, ",wait,switch,no,Wait for import to complete", ",json,switch,no,Output result as JSON", jq}},
        {{"project", "revision", "list"}, "list <project>", "List revisions for a project", 1, false, {ws, json, jq}},
        {{"update"}, "update", "Update the CLI to the latest version", -1, false, {}},
        {{"workspace"}, "workspace", "Manage workspaces", -1, true, {}},
        {{"workspace", "list"}, "list", "List workspaces you belong to", -1, false, {json, jq}},
    };

    std::ostringstream out, err;
    cmd::Env env(out, err);
    auto root = cmd::NewRootCommand(env);
    std::set<std::string> wantPaths;
    for (const auto& c : cases) {
        std::string label = ::testing::PrintToString(c.path);
        Command* cmdp = find(*root, c.path);
        ASSERT_NE(cmdp, nullptr) << label;
        wantPaths.insert(cmdp->commandPath());
        EXPECT_EQ(cmdp->use, c.use) << label;
        EXPECT_EQ(cmdp->shortHelp, c.shortHelp) << label;
        EXPECT_EQ(cmdp->exactArgs, c.args < 0 ? std::nullopt : std::optional<int>(c.args)) << label;
        EXPECT_EQ(static_cast<bool>(cmdp->handler), !c.group) << label;
        EXPECT_EQ(cmdp->examples.empty(), c.group) << label;
        EXPECT_TRUE(cmdp->persistentFlags.empty()) << label;
        std::set<std::string> flags;
        for (const auto& f : cmdp->flags) {
            const char* kind = f.kind == cli::FlagKind::Text     ? "text"
                               : f.kind == cli::FlagKind::Switch ? "switch"
                               : f.kind == cli::FlagKind::TextList ? "list"
                                                                   : "duration";
            flags.insert(f.shorthand + "," + f.name + "," + kind + "," + (f.required ? "yes" : "no") + "," + f.help);
        }
        EXPECT_EQ(flags, c.flags) << label;
    }

    // Nothing more than the table, apart from the standard commands.
    std::set<std::string> gotPaths;
    std::function<void(const Command&)> walk = [&](const Command& c) {
        for (const auto& child : c.children()) {
            if (c.parent() == nullptr && (child->name() == "help" || child->name() == "completion" || child->hidden)) continue;
            gotPaths.insert(child->commandPath());
            walk(*child);
        }
    };
    walk(*root);
    EXPECT_EQ(gotPaths, wantPaths);
}

TEST(CmdTree, RootHelpText) {
    const char* want =
        "The command-line tool for TrellisFab.\n"
        "\n"
        "Usage:\n"
        "  trellisfab [flags]\n"
        "  trellisfab [command]\n"
        "\n"
        "Available Commands:\n"
        "  api         Send an authenticated request to the API\n"
        "  auth        Manage authentication\n"
        "  completion  Generate the autocompletion script for the specified shell\n"
        "  config      Manage settings\n"
        "  help        Help about any command\n"
        "  issue       Manage order issues\n"
        "  order       View orders\n"
        "  part        Search and inspect parts\n"
        "  project     Manage projects\n"
        "  update      Update the CLI to the latest version\n"
        "  workspace   Manage workspaces\n"
        "\n"
        "Flags:\n"
        "      --api-url string     API base URL (env: TRELLISFAB_API_URL)\n"
        "  -h, --help               help for trellisfab\n"
        "      --login-url string   Login URL for browser auth (env: TRELLISFAB_LOGIN_URL)\n"
        "      --verbose            Show detailed request/response logging on stderr\n"
        "  -v, --version            version for trellisfab\n"
        "\n"
        "Use \"trellisfab [command] --help\" for more information about a command.\n";
    for (const std::vector<std::string>& words : {std::vector<std::string>{}, {"--help"}, {"help"}, {"--verbose"}}) {
        auto r = run(words);
        EXPECT_EQ(r.code, 0) << ::testing::PrintToString(words);
        EXPECT_EQ(r.out, want) << ::testing::PrintToString(words);
        EXPECT_EQ(r.err, "") << ::testing::PrintToString(words);
    }
}

TEST(CmdTree, LeafHelpTexts) {
    auto r = run({"project", "show", "--help"});  // no argument: help comes before the argument rule
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "Show project details and import status\n"
              "\n"
              "Usage:\n"
              "  trellisfab project show <project> [flags]\n"
              "\n"
              "Examples:\n"
              "  trellisfab project show my-board --workspace my-team\n"
              "  trellisfab project show 42\n"
              "  trellisfab project show my-board --json\n"
              "\n"
              "Flags:\n"
              "  -h, --help               help for show\n"
              "      --jq string          Filter the JSON output with a jq expression (implies --json)\n"
              "      --json               Output as JSON\n"
              "  -w, --workspace string   Workspace slug (for name resolution)\n"
              "\n"
              "Global Flags:\n"
              "      --api-url string     API base URL (env: TRELLISFAB_API_URL)\n"
              "      --login-url string   Login URL for browser auth (env: TRELLISFAB_LOGIN_URL)\n"
              "      --verbose            Show detailed request/response logging on stderr\n");

    r = run({"help", "project", "watch"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out,
              "Watch import status until completion\n"
              "\n"
              "Usage:\n"
              "  trellisfab project watch <project> [flags]\n"
              "\n"
              "Examples:\n"
              "  trellisfab project watch my-board --workspace my-team\n"
              "  trellisfab project watch 42 --timeout 10m\n"
              "\n"
              "Flags:\n"
              "  -h, --help               help for watch\n"
              "      --timeout duration   Maximum time to wait for import (default 5m0s)\n"
              "  -w, --workspace string   Workspace slug (for name resolution)\n"
              "\n"
              "Global Flags:\n"
              "      --api-url string     API base URL (env: TRELLISFAB_API_URL)\n"
              "      --login-url string   Login URL for browser auth (env: TRELLISFAB_LOGIN_URL)\n"
              "      --verbose            Show detailed request/response logging on stderr\n");

    // Long help replaces the short help at the top, blank lines inside kept.
    r = run({"project", "status", "-h"});
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out.substr(0, r.out.find("\n\nUsage:\n")),
              "Check import status for a project (by numeric ID or name).\n\n"
              "Exit codes:\n"
              "  0  import complete\n"
              "  1  import failed (or other error)\n"
              "  2  import still in progress\n\n"
              "This makes it easy to script polling:\n"
              "  while ! trellisfab project status my-board; do sleep 5; done");
}

TEST(CmdTree, HelpVersionAndParserFailuresThroughTheEntryPoint) {
    std::ostringstream o, e;
    cmd::Env env(o, e);
    auto tree = cmd::NewRootCommand(env);
    auto usage = [&](const std::vector<std::string>& path) { return cli::usageText(*find(*tree, path)) + "\n"; };
    auto help = [&](const std::vector<std::string>& path) { return cli::helpText(*find(*tree, path)); };

    struct Case {
        std::vector<std::string> words;
        int code;
        std::string out, err;
    };
    const Case cases[] = {
        {{"project"}, 0, help({"project"}), ""},
        {{"project", "foo"}, 0, help({"project"}), ""},
        {{"project", "bom"}, 0, help({"project", "bom"}), ""},
        {{"-v"}, 0, "trellisfab 0.9.0\n", ""},
        {{"--version"}, 0, "trellisfab 0.9.0\n", ""},
        {{"--verbose", "--version"}, 0, "trellisfab 0.9.0\n", ""},
        {{"project", "list", "--version"}, 1, "", usage({"project", "list"}) + "Error: unknown flag: --version\n"},
        {{"project", "-v"}, 1, "", usage({"project"}) + "Error: unknown shorthand flag: 'v' in -v\n"},
        {{"projct"}, 1, "", "Error: unknown command \"projct\" for \"trellisfab\"\n\nDid you mean this?\n\tproject\n\n"},
        {{"wrkspace", "list"}, 1, "", "Error: unknown command \"wrkspace\" for \"trellisfab\"\n\nDid you mean this?\n\tworkspace\n\n"},
        {{"frobnicate"}, 1, "", "Error: unknown command \"frobnicate\" for \"trellisfab\"\n"},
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

// The values the parser stored in the flags of the command that ran (its
// own options struct) and in the global options.
struct Ran {
    const Command& command;
    const cmd::GlobalOptions& global;
    const cli::Flag& flag(const std::string& name) const {
        for (const auto& f : command.flags)
            if (f.name == name) return f;
        ADD_FAILURE() << command.commandPath() << " has no flag --" << name;
        static const cli::Flag none;
        return none;
    }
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
        RecordingTree t;
        auto st = t.run(c.words);
        std::string label = ::testing::PrintToString(c.words);
        ASSERT_TRUE(st) << label << ": " << st.error().text();
        EXPECT_EQ(t.ranPath, c.path) << label;
        ASSERT_TRUE(t.ranArgs) << label;
        EXPECT_EQ(*t.ranArgs, c.args) << label;
        ASSERT_NE(t.ran, nullptr) << label;
        c.check(Ran{*t.ran, t.env.global});
        EXPECT_EQ(t.out.str(), "") << label;
        EXPECT_EQ(t.err.str(), "") << label;
    }
}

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
