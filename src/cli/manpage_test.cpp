#include "cli/manpage.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "cli/command.h"

namespace {

using namespace std::chrono_literals;
using cli::Command;

// app [--verbose]
//   grp              (group)
//     do <a>         -n/--name (required), --force, --tags, --timeout (5m)
//   secret           (hidden)
struct Tree {
    bool verbose = false, force = false, version = false;
    std::string name;
    std::vector<std::string> tags;
    std::chrono::nanoseconds timeout = 5min;
    std::unique_ptr<Command> root = std::make_unique<Command>();

    Tree() {
        using namespace cli;
        root->use = "app";
        root->shortHelp = "App";
        root->longHelp = "The app.";
        root->version = "1.0";
        root->addPersistentFlag(switchFlag("verbose", "", &verbose, "Verbose output"));
        root->addFlag(switchFlag("version", "v", &version, "version for app"));
        Command& grp = root->add(std::make_unique<Command>());
        grp.use = "grp";
        grp.shortHelp = "A group";
        Command& d = grp.add(std::make_unique<Command>());
        d.use = "do <a>";
        d.shortHelp = "Do a thing";
        d.longHelp = "Do a thing to <a>.\n\nFormats:\n  KiCad  .kicad_pcb\n  Eagle  .brd\n\nThen it stops.";
        d.examples = {"  app grp do x -n bob", "  app grp do y --force"};
        d.exactArgs = 1;
        d.handler = [](Command&, const Args&) -> util::Status { return {}; };
        d.addFlag(textFlag("name", "n", &name, "Name to use", true));
        d.addFlag(switchFlag("force", "", &force, "Force it"));
        d.addFlag(listFlag("tags", "", &tags, "Tags"));
        Flag& t = d.addFlag(durationFlag("timeout", "", &timeout, "Maximum wait"));
        t.defaultText = "5m0s";
        Command& s = root->add(std::make_unique<Command>());
        s.use = "secret";
        s.hidden = true;
    }
};

cli::ManualInfo info() {
    cli::ManualInfo i;
    i.source = "app 1.0";
    i.date = "2026-01-31";
    i.exitStatus = [](const Command& c) -> std::vector<cli::ManEntry> {
        if (!c.handler) return {};
        return {{"0", "Success."}, {"1", "Failure."}};
    };
    i.environment = {{"APP_URL", "Where to go."}};
    i.files = {{"~/.config/app/x.json", "State."}};
    return i;
}

TEST(ManPages, OnePagePerVisibleCommandNamedAfterItsPath) {
    Tree t;
    std::vector<std::string> names;
    for (const auto& p : cli::manPages(*t.root, info())) names.push_back(p.name);
    EXPECT_EQ(names, (std::vector<std::string>{"app", "app-grp", "app-grp-do"}));
}

TEST(ManPages, LeafPageHasEverySectionFromTheDeclarations) {
    Tree t;
    auto pages = cli::manPages(*t.root, info());
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[2].text,
              ".TH \"APP\\-GRP\\-DO\" 1 \"2026\\-01\\-31\" \"app 1.0\" \"User Commands\"\n"
              ".SH NAME\n"
              "app\\-grp\\-do \\- Do a thing\n"
              ".SH SYNOPSIS\n"
              "\\fBapp grp do\\fR <a> [flags]\n"
              ".SH DESCRIPTION\n"
              ".PP\n"
              "Do a thing to <a>.\n"
              ".PP\n"
              "Formats:\n"
              ".RS 2\n.nf\n"
              "KiCad  .kicad_pcb\n"
              "Eagle  .brd\n"
              ".fi\n.RE\n"
              ".PP\n"
              "Then it stops.\n"
              ".SH OPTIONS\n"
              ".TP\n\\fB\\-\\-force\\fR\nForce it\n"
              ".TP\n\\fB\\-h\\fR, \\fB\\-\\-help\\fR\nhelp for do\n"
              ".TP\n\\fB\\-n\\fR, \\fB\\-\\-name\\fR \\fIstring\\fR\nName to use\n"
              ".TP\n\\fB\\-\\-tags\\fR \\fIstrings\\fR\nTags\n"
              ".TP\n\\fB\\-\\-timeout\\fR \\fIduration\\fR\nMaximum wait (default 5m0s)\n"
              ".SH GLOBAL OPTIONS\n"
              ".TP\n\\fB\\-\\-verbose\\fR\nVerbose output\n"
              ".SH EXAMPLES\n"
              ".RS 2\n.nf\n"
              "app grp do x \\-n bob\n"
              "app grp do y \\-\\-force\n"
              ".fi\n.RE\n"
              ".SH EXIT STATUS\n"
              ".TP\n\\fB0\\fR\nSuccess.\n"
              ".TP\n\\fB1\\fR\nFailure.\n"
              ".SH ENVIRONMENT\n"
              ".TP\n\\fBAPP_URL\\fR\nWhere to go.\n"
              ".SH FILES\n"
              ".TP\n\\fB~/.config/app/x.json\\fR\nState.\n"
              ".SH SEE ALSO\n"
              ".ad l\n"
              ".BR \\%app (1),\n"
              ".BR \\%app\\-grp (1)\n");
}

TEST(ManPages, RootPageListsEveryCommandAndGroupsTheirOwn) {
    Tree t;
    auto pages = cli::manPages(*t.root, info());
    const std::string& root = pages[0].text;
    // Each summary a sentence, the page named on a line of its own, whole.
    EXPECT_NE(root.find(".SH COMMANDS\n.TP\n\\fBgrp\\fR\nA group.\n.br\nSee \\fB\\%app\\-grp\\fR(1).\n"
                        ".TP\n\\fBgrp do\\fR\nDo a thing.\n.br\nSee \\fB\\%app\\-grp\\-do\\fR(1).\n"),
              std::string::npos)
        << root;
    EXPECT_NE(root.find(".SH OPTIONS\n"), std::string::npos);
    EXPECT_NE(root.find("\\fB\\-v\\fR, \\fB\\-\\-version\\fR"), std::string::npos);
    // The root's persistent flags are the global options of every page.
    EXPECT_NE(root.find(".SH GLOBAL OPTIONS\n.TP\n\\fB\\-\\-verbose\\fR\nVerbose output\n"), std::string::npos) << root;
    EXPECT_EQ(root.find("secret"), std::string::npos);
    EXPECT_NE(root.find(".SH SEE ALSO\n.ad l\n.BR \\%app\\-grp (1)\n"), std::string::npos);
    const std::string& grp = pages[1].text;
    EXPECT_NE(grp.find(".SH SYNOPSIS\n\\fBapp grp\\fR [flags]\n.br\n\\fBapp grp\\fR \\fIcommand\\fR [flags]\n"),
              std::string::npos)
        << grp;
    EXPECT_EQ(grp.find("EXIT STATUS"), std::string::npos);  // none given for groups here
}

TEST(ManPages, TextCannotBecomeARequestOrAnEscape) {
    struct Case {
        std::string help, want;
    };
    const Case cases[] = {
        {".so /etc/passwd", "\\&.so /etc/passwd\n"},
        {"'br", "\\&'br\n"},
        {"back\\fBslash", "back\\efBslash\n"},
        {"caf\xc3\xa9 \xe2\x80\x94 ok", "caf\\[u00E9] \\[u2014] ok\n"},
        {"bad \xff byte", "bad ? byte\n"},
        {"tab\there", "tab here\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.help);
        Command root;
        root.use = "app";
        root.shortHelp = "App";
        root.longHelp = c.help;
        auto pages = cli::manPages(root, {});
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_NE(pages[0].text.find(".SH DESCRIPTION\n.PP\n" + c.want), std::string::npos) << pages[0].text;
    }
}

// groff's warnings about a page (all of them: -ww), or nullopt without groff.
std::optional<std::string> groffWarnings(const std::string& page) {
    if (std::system("command -v groff >/dev/null 2>&1") != 0) return std::nullopt;
    auto path = std::filesystem::temp_directory_path() / ("manpage_test_" + std::to_string(::getpid()) + ".1");
    std::ofstream(path) << page;
    std::string out;
    if (FILE* p = ::popen(("LC_ALL=C groff -ww -z -t -man " + path.string() + " 2>&1").c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    std::filesystem::remove(path);
    return out;
}

TEST(ManPages, RenderWithoutWarnings) {
    Tree t;
    t.root->longHelp = ".TH and 'quotes', back\\slash, caf\xc3\xa9, a  long   line";
    for (const auto& p : cli::manPages(*t.root, info())) {
        auto warnings = groffWarnings(p.text);
        if (!warnings) GTEST_SKIP() << "groff is not installed";
        EXPECT_EQ(*warnings, "") << p.name;
    }
}

}  // namespace
