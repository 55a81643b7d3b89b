#include "cli/command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "util/text.h"

namespace {

using namespace std::chrono_literals;
using cli::Args;
using cli::Command;

// A small tree that exercises every flag kind:
//   app [--verbose] [--api-url s]
//     grp            (group)
//       do <a>       -n/--name, -f/--force, -q/--quiet, --tags, --timeout (5m)
//     need           --alpha, --beta (both required), no argument rule
//     loud           fails; usage text stays on
//     quiet          switches the usage text off, then fails
struct Tree {
    // The flags registered in the constructor point at these variables, so a Tree has to stay
    // where it was built. A moved Tree would leave its flags, and the this captured by the
    // recording handler, aimed at the old object. Being declared before root, the variables also
    // outlive the commands that refer to them.
    bool verbose = false;
    std::string apiURL, name, alpha, beta;
    bool force = false, quiet = false;
    std::vector<std::string> tags;
    // The initial value doubles as the flag's default: the help text shows it as "(default 5m0s)",
    // and state() prints timeout=5m0s as long as no --timeout was parsed.
    std::chrono::nanoseconds timeout = 5min;

    // Empty until the recording handler runs, which tells "no handler ran" apart from "ran without
    // arguments". The handlers of loud and quiet do not set it.
    std::optional<Args> ran;  // the positional arguments of the last handler run
    std::string ranCommand;
    std::unique_ptr<Command> root = std::make_unique<Command>();
    // These two do not own anything. The commands belong to root through unique_ptr, so the
    // pointers are good for as long as root lives.
    Command* doCmd = nullptr;
    Command* loud = nullptr;

    // Flags and handlers are attached before a command is moved into its parent, and grp shows the
    // other way round: it is added empty and then filled in through the reference that add
    // returns.
    Tree() {
        using namespace cli;
        root->use = "app";
        root->shortHelp = "App";
        // The trailing blanks and the newline are missing from the expected root help, which has
        // "The app." followed by one empty line. The help text therefore has to be trimmed at its
        // end.
        root->longHelp = "The app.   \n";
        // A persistent flag also works on the commands below the root and may stand before,
        // between or after the command words. Help lists it under "Flags" for the root and under
        // "Global Flags" for do and grp.
        root->addPersistentFlag(switchFlag("verbose", "", &verbose, "Verbose output"));
        root->addPersistentFlag(textFlag("api-url", "", &apiURL, "API base URL"));

        // Shared by do and need. An empty Status means success, and commandPath gives the words
        // from the root down, so running do stores "app grp do".
        auto record = [this](Command& c, const Args& a) -> util::Status {
            ran = a;
            ranCommand = c.commandPath();
            return {};
        };

        Command& grp = root->add(std::make_unique<Command>());
        grp.use = "grp";
        grp.shortHelp = "A group";

        auto d = std::make_unique<Command>();
        // The command is found by the first word alone, "do", while its usage line prints the
        // whole string followed by "[flags]".
        d->use = "do <a>";
        d->shortHelp = "Do a thing";
        d->examples = {"  app grp do x -n bob"};
        // One positional argument, no more and no less: "grp do" must fail with "received 0" and
        // "grp do a b" with "received 2".
        d->exactArgs = 1;
        d->handler = record;
        d->addFlag(textFlag("name", "n", &name, "Name to use"));
        d->addFlag(switchFlag("force", "f", &force, "Force it"));
        d->addFlag(switchFlag("quiet", "q", &quiet, "Say less"));
        d->addFlag(listFlag("tags", "", &tags, "Tags"));
        d->addFlag(durationFlag("timeout", "", &timeout, "Time limit"));
        doCmd = &grp.add(std::move(d));

        auto need = std::make_unique<Command>();
        need->use = "need";
        need->shortHelp = "Needs flags";
        need->handler = record;
        // The last argument, true, marks the flag as required. Beta is registered before alpha,
        // but the expected message reads "alpha", "beta", so the order in the message must not
        // follow the order of registration.
        need->addFlag(textFlag("beta", "", &beta, "Beta", true));
        need->addFlag(textFlag("alpha", "", &alpha, "Alpha", true));
        root->add(std::move(need));

        auto l = std::make_unique<Command>();
        l->use = "loud";
        l->shortHelp = "Fails loudly";
        l->handler = [](Command&, const Args&) -> util::Status { return util::fail("loud failure"); };
        loud = &root->add(std::move(l));

        auto q = std::make_unique<Command>();
        q->use = "quiet";
        q->shortHelp = "Fails quietly";
        q->handler = [](Command& c, const Args&) -> util::Status {
            // This has to happen before the return, since whether to write the usage text is
            // decided once the handler has failed.
            c.setUsageOnFailure(false);
            return util::fail("quiet failure");
        };
        root->add(std::move(q));
    }

    // Puts the flag variables that do and the --verbose switch can change into one line, so a row
    // of the table also catches a flag that was set by mistake. Tags are joined with a bar: "a,b"
    // followed by "c" gives tags=[a|b|c].
    std::string state() const {
        std::string t;
        for (const auto& tag : tags) t += (t.empty() ? "" : "|") + tag;
        return "name=" + name + " force=" + (force ? "1" : "0") + " quiet=" + (quiet ? "1" : "0") +
               " verbose=" + (verbose ? "1" : "0") + " tags=[" + t + "] timeout=" + util::formatDuration(timeout);
    }

    struct Result {
        // Holds a value only after a failure, so a test must check it before reading the text.
        std::optional<std::string> error;
        std::string out, err;
    };
    // Runs one command line, given without the program name. The tree is not reset, so a second
    // call on the same Tree starts with the values the first one left.
    Result run(const Args& words) {
        std::ostringstream out, err;
        // No caller adds the standard commands first, yet "help", "completion" and "__complete"
        // are expected to work here, so providing them is left to execute. The version given here
        // is what the -v rows expect to see as "app 1.2.3".
        auto st = cli::execute(*root, words, cli::Streams{out, err}, "1.2.3");
        Result r;
        if (!st) r.error = st.error().text();
        r.out = out.str();
        r.err = err.str();
        return r;
    }
};

// Covers command lines that must reach the handler of do. Each row is checked for the command that
// ran, its positional arguments, the whole flag state and silence on both streams.
TEST(CliParse, FillsFlagsAndPassesPositionalArguments) {
    // state: the flag variables after the run, as Tree::state() writes them.
    struct Case {
        Args words;
        Args args;
        std::string state;
    };
    // The state of a tree whose flags were left alone. It is also the expected result where a flag
    // is given its default, as with --force=false, and where a later value undoes an earlier one,
    // as with -f followed by --force=FALSE.
    const std::string none = "name= force=0 quiet=0 verbose=0 tags=[] timeout=5m0s";
    // A text flag takes the next word whatever it looks like: "--name -f" stores "-f" and leaves
    // force off. In a cluster the switches are read first and the rest is the value, so -fnbob
    // sets force and then name=bob, and -n=bob drops the equals sign. Only the first equals sign
    // of a long flag splits it, so --name=a=b stores "a=b". In "--name do grp do x" the first "do"
    // is the flag's value, and the command is still found from the words after it.
    const Case cases[] = {
        {{"grp", "do", "x"}, {"x"}, none},
        {{"grp", "do", "x", "-n", "bob"}, {"x"}, "name=bob force=0 quiet=0 verbose=0 tags=[] timeout=5m0s"},
        {{"grp", "do", "--name", "bob", "x"}, {"x"}, "name=bob force=0 quiet=0 verbose=0 tags=[] timeout=5m0s"},
        {{"grp", "do", "x", "--name=bob"}, {"x"}, "name=bob force=0 quiet=0 verbose=0 tags=[] timeout=5m0s"},
        {{"grp", "do", "x", "--name=a=b"}, {"x"}, "name=a=b force=0 quiet=0 verbose=0 tags=[] timeout=5m0s"},
        {{"grp", "do", "x", "--name="}, {"x"}, none},
        {{"grp", "do", "x", "-nbob"}, {"x"}, "name=bob force=0 quiet=0 verbose=0 tags=[] timeout=5m0s"},
        {{"grp", "do", "x", "-n=bob"}, {"x"}, "name=bob force=0 quiet=0 verbose=0 tags=[] timeout=5m0s"},
        {{"grp", "do", "x", "--name", "-f"}, {"x"}, "name=-f force=0 quiet=0 verbose=0 tags=[] timeout=5m0s"},
        {{"grp", "do", "x", "--name", "a", "--name", "b"}, {"x"}, "name=b force=0 quiet=0 verbose=0 tags=[] timeout=5m0s"},
        {{"grp", "do", "x", "-fq"}, {"x"}, "name= force=1 quiet=1 verbose=0 tags=[] timeout=5m0s"},
        {{"grp", "do", "x", "-fn", "bob"}, {"x"}, "name=bob force=1 quiet=0 verbose=0 tags=[] timeout=5m0s"},
        {{"grp", "do", "x", "-fnbob"}, {"x"}, "name=bob force=1 quiet=0 verbose=0 tags=[] timeout=5m0s"},
        {{"grp", "do", "x", "--force=false"}, {"x"}, none},
        {{"grp", "do", "x", "--force=1", "-q=T"}, {"x"}, "name= force=1 quiet=1 verbose=0 tags=[] timeout=5m0s"},
        {{"grp", "do", "x", "-f", "--force=FALSE"}, {"x"}, none},
        {{"grp", "do", "x", "--force=True", "--quiet=t"}, {"x"}, "name= force=1 quiet=1 verbose=0 tags=[] timeout=5m0s"},
        {{"grp", "do", "x", "--force=TRUE", "--quiet=F"}, {"x"}, "name= force=1 quiet=0 verbose=0 tags=[] timeout=5m0s"},
        {{"grp", "do", "x", "--force=0", "--quiet=False"}, {"x"}, none},
        {{"grp", "do", "x", "--tags", "a,b", "--tags=c"}, {"x"}, "name= force=0 quiet=0 verbose=0 tags=[a|b|c] timeout=5m0s"},
        {{"grp", "do", "x", "--tags="}, {"x"}, none},
        {{"grp", "do", "x", "--timeout", "90s"}, {"x"}, "name= force=0 quiet=0 verbose=0 tags=[] timeout=1m30s"},
        {{"grp", "do", "x", "--timeout=1h30m"}, {"x"}, "name= force=0 quiet=0 verbose=0 tags=[] timeout=1h30m0s"},
        {{"grp", "do", "--", "-x"}, {"-x"}, none},
        {{"grp", "do", "-f", "--", "--name"}, {"--name"}, "name= force=1 quiet=0 verbose=0 tags=[] timeout=5m0s"},
        {{"grp", "do", "-"}, {"-"}, none},
        // Persistent flags of the root before, between and after command words.
        {{"grp", "do", "x", "--verbose"}, {"x"}, "name= force=0 quiet=0 verbose=1 tags=[] timeout=5m0s"},
        {{"--verbose", "grp", "do", "x"}, {"x"}, "name= force=0 quiet=0 verbose=1 tags=[] timeout=5m0s"},
        {{"grp", "--verbose", "do", "x"}, {"x"}, "name= force=0 quiet=0 verbose=1 tags=[] timeout=5m0s"},
        // A flag of a subcommand given before its command word: its value is skipped.
        {{"grp", "-n", "bob", "do", "x"}, {"x"}, "name=bob force=0 quiet=0 verbose=0 tags=[] timeout=5m0s"},
        {{"--name", "do", "grp", "do", "x"}, {"x"}, "name=do force=0 quiet=0 verbose=0 tags=[] timeout=5m0s"},
        // A command word used as an argument once the command is found.
        {{"grp", "do", "grp"}, {"grp"}, none},
    };
    for (const auto& c : cases) {
        Tree t;
        auto r = t.run(c.words);
        std::string label = ::testing::PrintToString(c.words);
        // The streamed text is evaluated only when the assertion fails, so *r.error is read only
        // if there is an error.
        ASSERT_FALSE(r.error) << label << ": " << *r.error;
        // An assertion that ends the test, because *t.ran is dereferenced just below.
        ASSERT_TRUE(t.ran) << label;
        EXPECT_EQ(t.ranCommand, "app grp do") << label;
        EXPECT_EQ(*t.ran, c.args) << label;
        EXPECT_EQ(t.state(), c.state) << label;
        EXPECT_EQ(r.out, "") << label;
        EXPECT_EQ(r.err, "") << label;
    }
}

// Required means given, not filled in: both an empty separate word and "--beta=" satisfy the rule.
// The command need sets no argument count, so the two extra words cause no error and still arrive
// at the handler.
TEST(CliParse, RequiredFlagsAcceptExplicitEmptyValuesAndExtraWordsAreIgnored) {
    Tree t;
    auto r = t.run({"need", "--alpha", "", "--beta=", "extra", "words"});
    ASSERT_FALSE(r.error) << *r.error;
    ASSERT_TRUE(t.ran);
    EXPECT_EQ(*t.ran, (Args{"extra", "words"}));
}

TEST(CliParse, FailuresReportTheParserMessageAndTheUsageText) {
    struct Case {
        Args words;
        std::string error;
        std::string usageOf;  // command whose usage text goes to stderr; "" for none
    };
    const Case cases[] = {
        {{"grp", "do", "x", "--bogus"}, "unknown flag: --bogus", "do"},
        {{"grp", "do", "x", "--bogus=1"}, "unknown flag: --bogus", "do"},
        {{"grp", "do", "x", "-z"}, "unknown shorthand flag: 'z' in -z", "do"},
        {{"grp", "do", "x", "-fzq"}, "unknown shorthand flag: 'z' in -zq", "do"},
        {{"grp", "do", "x", "-\xC3\xA9"}, "unknown shorthand flag: '\xC3\xA9' in -\xC3\xA9", "do"},
        {{"grp", "do", "x", "--name"}, "flag needs an argument: --name", "do"},
        {{"grp", "do", "x", "-n"}, "flag needs an argument: 'n' in -n", "do"},
        {{"grp", "do", "x", "-fn"}, "flag needs an argument: 'n' in -n", "do"},
        {{"grp", "do", "x", "--force=maybe"}, R"(invalid argument "maybe" for "-f, --force" flag: must be true or false)", "do"},
        {{"grp", "do", "x", "-f=yes"}, R"(invalid argument "yes" for "-f, --force" flag: must be true or false)", "do"},
        {{"grp", "do", "x", "--timeout", "10x"},
         R"(invalid argument "10x" for "--timeout" flag: time: unknown unit "x" in duration "10x")", "do"},
        {{"grp", "do", "x", "--timeout=10"}, R"(invalid argument "10" for "--timeout" flag: time: missing unit in duration "10")",
         "do"},
        {{"grp", "do", "x", "---name"}, "bad flag syntax: ---name", "do"},
        {{"grp", "do", "x", "--=x"}, "bad flag syntax: --=x", "do"},
        {{"grp", "do"}, "accepts 1 arg(s), received 0", "do"},
        {{"grp", "do", "a", "b"}, "accepts 1 arg(s), received 2", "do"},
        {{"need"}, R"(required flag(s) "alpha", "beta" not set)", "need"},
        {{"need", "--beta", "x"}, R"(required flag(s) "alpha" not set)", "need"},
        // --version belongs to the root only.
        {{"grp", "do", "x", "--version"}, "unknown flag: --version", "do"},
        {{"grp", "do", "x", "-v"}, "unknown shorthand flag: 'v' in -v", "do"},
        {{"grp", "--bogus"}, "unknown flag: --bogus", "grp"},
        {{"--bogus"}, "unknown flag: --bogus", "app"},
        // --help does not hide a bad flag.
        {{"grp", "do", "--help", "--bogus"}, "unknown flag: --bogus", "do"},
        {{"grp", "do", "-h", "--force=x"}, R"(invalid argument "x" for "-f, --force" flag: must be true or false)", "do"},
        // Unknown command words after the root: no usage text.
        {{"gpr"}, "unknown command \"gpr\" for \"app\"\n\nDid you mean this?\n\tgrp\n", ""},
        {{"GR"}, "unknown command \"GR\" for \"app\"\n\nDid you mean this?\n\tgrp\n", ""},
        {{"--verbose", "lod", "x"}, "unknown command \"lod\" for \"app\"\n\nDid you mean this?\n\tloud\n", ""},
        {{"zzzzzz"}, "unknown command \"zzzzzz\" for \"app\"", ""},
        {{"--api-url", "x", "say\n"}, "unknown command \"say\\n\" for \"app\"", ""},
        // ... and after a group: its path, its commands suggested.
        {{"grp", "dp"}, "unknown command \"dp\" for \"app grp\"\n\nDid you mean this?\n\tdo\n", ""},
        {{"grp", "--verbose", "nope", "x"}, "unknown command \"nope\" for \"app grp\"", ""},
        {{"grp", "nope", "--help"}, "unknown command \"nope\" for \"app grp\"", ""},
    };
    for (const auto& c : cases) {
        Tree t;
        auto r = t.run(c.words);
        std::string label = ::testing::PrintToString(c.words);
        ASSERT_TRUE(r.error) << label;
        EXPECT_EQ(*r.error, c.error) << label;
        EXPECT_FALSE(t.ran) << label;
        EXPECT_EQ(r.out, "") << label;
        if (c.usageOf.empty()) {
            EXPECT_EQ(r.err, "") << label;
        } else {
            const Command* target = c.usageOf == "app" ? t.root.get()
                                    : c.usageOf == "do" ? t.doCmd
                                    : c.usageOf == "grp" ? t.root->findChild("grp")
                                                         : t.root->findChild(c.usageOf);
            EXPECT_EQ(r.err, cli::usageText(*target) + "\n") << label;
        }
    }
}

// The usage text after a handler's failure can be turned off by the handler itself, while the
// error reaches the caller either way.
TEST(CliParse, HandlerFailureWritesUsageUnlessTheHandlerSwitchedItOff) {
    Tree t;
    auto r = t.run({"loud"});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "loud failure");
    EXPECT_EQ(r.err, cli::usageText(*t.loud) + "\n");

    r = t.run({"quiet"});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "quiet failure");
    EXPECT_EQ(r.err, "");

    // A flag failure happens before the handler could switch anything off.
    Tree t2;
    // A new tree is needed here, because the handler of quiet has already run on the first one and
    // its setting could carry over.
    r = t2.run({"quiet", "--bogus"});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.err, cli::usageText(*t2.root->findChild("quiet")) + "\n");
}

TEST(CliParse, HelpVersionAndGroupsSucceedWithoutRunningHandlers) {
    struct Case {
        Args words;
        std::string out;  // "help:<command>" or the literal output
    };
    const Case cases[] = {
        {{}, "help:app"},
        {{"--verbose"}, "help:app"},
        {{"-h"}, "help:app"},
        {{"grp"}, "help:grp"},
        {{"grp", "--verbose"}, "help:grp"},
        {{"grp", "do", "--help"}, "help:do"},      // before the argument rule
        {{"grp", "do", "a", "b", "-h"}, "help:do"},
        {{"grp", "do", "-fh"}, "help:do"},
        {{"need", "--help"}, "help:need"},         // before the required flags
        {{"help"}, "help:app"},
        {{"help", "grp", "do"}, "help:do"},
        {{"-v"}, "app 1.2.3\n"},
        {{"--version"}, "app 1.2.3\n"},
        {{"--verbose", "-v"}, "app 1.2.3\n"},
        {{"-h", "-v"}, "help:app"},                // help wins
        {{"--version=false"}, "help:app"},
    };
    for (const auto& c : cases) {
        Tree t;
        auto r = t.run(c.words);
        std::string label = ::testing::PrintToString(c.words);
        ASSERT_FALSE(r.error) << label << ": " << *r.error;
        EXPECT_FALSE(t.ran) << label;
        std::string want = c.out;
        if (want == "help:app") want = cli::helpText(*t.root);
        if (want == "help:grp") want = cli::helpText(*t.root->findChild("grp"));
        if (want == "help:do") want = cli::helpText(*t.doCmd);
        if (want == "help:need") want = cli::helpText(*t.root->findChild("need"));
        EXPECT_EQ(r.out, want) << label;
        EXPECT_EQ(r.err, "") << label;
    }
}

// The words are followed one level at a time: grp is found, dp is not a child of it, and the
// suggestion "do" comes from the children of grp instead of those of the root. Neither stream gets
// any text, not even the help of the part that was found.
TEST(CliParse, HelpCommandRefusesUnknownTopics) {
    Tree t;
    auto r = t.run({"help", "grp", "dp"});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "unknown help topic \"dp\"\n\nDid you mean this?\n\tdo\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// Pins the exact layout, blanks included, so a change of spacing or order in the help text has to
// be repeated here.
TEST(CliHelp, LeafAndRootLayout) {
    Tree t;
    // Nothing goes through execute in this test, so the standard commands have to be added by hand
    // to show up in the root's list.
    cli::addStandardCommands(*t.root);
    // Flags are sorted by name, with the implicit help among them, and not in the order of
    // registration. Each section has its own column: descriptions start three blanks after the
    // longest entry, which is "--timeout duration" in the first section and "--api-url string" in
    // the second. Switches show no value type, and the empty defaults of name and tags are not
    // mentioned.
    EXPECT_EQ(cli::helpText(*t.doCmd),
              "Do a thing\n"
              "\n"
              "Usage:\n"
              "  app grp do <a> [flags]\n"
              "\n"
              "Examples:\n"
              "  app grp do x -n bob\n"
              "\n"
              "Flags:\n"
              "  -f, --force              Force it\n"
              "  -h, --help               help for do\n"
              "  -n, --name string        Name to use\n"
              "  -q, --quiet              Say less\n"
              "      --tags strings       Tags\n"
              "      --timeout duration   Time limit (default 5m0s)\n"
              "\n"
              "Global Flags:\n"
              "      --api-url string   API base URL\n"
              "      --verbose          Verbose output\n");

    // With execute out of the picture the version is set directly on the root. The text expected
    // below includes the line for -v, --version.
    t.root->version = "1.2.3";
    // Commands are listed by name, so completion comes first although it was added after the
    // tree's own commands. The hidden __complete must not appear. At the root the persistent flags
    // stand among its own flags, with no "Global Flags" section.
    EXPECT_EQ(cli::helpText(*t.root),
              "The app.\n"
              "\n"
              "Usage:\n"
              "  app [flags]\n"
              "  app [command]\n"
              "\n"
              "Available Commands:\n"
              "  completion  Generate the autocompletion script for the specified shell\n"
              "  grp         A group\n"
              "  help        Help about any command\n"
              "  loud        Fails loudly\n"
              "  need        Needs flags\n"
              "  quiet       Fails quietly\n"
              "\n"
              "Flags:\n"
              "      --api-url string   API base URL\n"
              "  -h, --help             help for app\n"
              "      --verbose          Verbose output\n"
              "  -v, --version          version for app\n"
              "\n"
              "Use \"app [command] --help\" for more information about a command.\n");

    // A group: both usage lines, its commands, inherited flags, the closing line.
    EXPECT_EQ(cli::usageText(*t.root->findChild("grp")),
              "Usage:\n"
              "  app grp [flags]\n"
              "  app grp [command]\n"
              "\n"
              "Available Commands:\n"
              "  do          Do a thing\n"
              "\n"
              "Flags:\n"
              "  -h, --help   help for grp\n"
              "\n"
              "Global Flags:\n"
              "      --api-url string   API base URL\n"
              "      --verbose          Verbose output\n"
              "\n"
              "Use \"app grp [command] --help\" for more information about a command.\n");
}

// Suggestions come from names that are close to the word, ignoring case, or that begin with it.
TEST(CliSuggest, CloseNamesIgnoringCaseOrByPrefix) {
    Tree t;
    // Needed for the row that expects "help", and it puts the hidden __complete into the tree for
    // the row that must not find it.
    cli::addStandardCommands(*t.root);
    struct Case {
        std::string word;
        std::vector<std::string> want;
    };
    // A prefix is enough however much is missing: "q" lacks four letters of "quiet" and still
    // matches. The empty word is a prefix of every name, yet it must give no suggestion.
    const Case cases[] = {
        {"gpr", {"grp"}},          // transposition: distance 2
        {"GRP", {"grp"}},
        {"qiuet", {"quiet"}},
        {"lo", {"loud"}},          // prefix
        {"q", {"quiet"}},          // prefix, though far away
        {"nee", {"need"}},
        {"hepl", {"help"}},
        {"xyzzy", {}},
        {"__comp", {}},            // hidden commands are never suggested
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::suggestionsFor(*t.root, c.word), c.want) << c.word;
}

// Checks the answers of __complete: one candidate per line, then a directive, where :1 keeps the
// shell from offering file names and :0 allows it.
TEST(CliComplete, OffersCommandWordsAndFlagsForTheWordsTyped) {
    struct Case {
        Args words;  // after "__complete"
        std::string out;
    };
    // No words at all count as one empty word, so the second and third rows agree. "grp do x
    // --ver" offers only --verbose, as --version belongs to the root. In "grp zz" the unknown word
    // becomes an argument, so the children of grp are no longer offered, and without a handler
    // there are no files either. The command do has a handler but no completer, which is why an
    // empty word after it gives :0.
    const Case cases[] = {
        {{"g"}, "grp\n:1\n"},
        {{""}, "completion\ngrp\nhelp\nloud\nneed\nquiet\n:1\n"},
        {{}, "completion\ngrp\nhelp\nloud\nneed\nquiet\n:1\n"},
        {{"grp", ""}, "do\n:1\n"},
        {{"grp", "d"}, "do\n:1\n"},
        {{"--verbose", "grp", "d"}, "do\n:1\n"},
        {{"grp", "do", "--t"}, "--tags\n--timeout\n:1\n"},
        {{"grp", "do", "x", "--ver"}, "--verbose\n:1\n"},
        {{"--v"}, "--verbose\n--version\n:1\n"},
        {{"grp", "do", "--name", ""}, ":1\n"},       // the word is a flag's value
        {{"grp", "do", "-n", "g"}, ":1\n"},
        {{"grp", "do", "--name=b"}, ":1\n"},         // no candidates for flag values
        {{"grp", "do", ""}, ":0\n"},
        {{"grp", "do", "x", "-f", ""}, ":0\n"},
        {{"grp", "zz", ""}, ":1\n"},
        {{"help", "g"}, "grp\n:1\n"},
        {{"help", "grp", ""}, "do\n:1\n"},
        {{"completion", ""}, "bash\nfish\npowershell\nzsh\n:1\n"},
        {{"grp", "\"\""}, "do\n:1\n"},               // PowerShell's stand-in for an empty word
        {{"grp", "do", "--", "-"}, ":0\n"},          // after "--" nothing is a flag
    };
    for (const auto& c : cases) {
        Tree t;
        // The completion scripts call the program in this form: the command word __complete first,
        // then the words typed so far.
        Args words{"__complete"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        auto r = t.run(words);
        std::string label = ::testing::PrintToString(c.words);
        ASSERT_FALSE(r.error) << label << ": " << *r.error;
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, "") << label;
    }
}

TEST(CliComplete, CompletersOfferValuesAndArguments) {
    // The completers record what they were asked and answer from a list.
    struct Asked {
        Args words, positional;
        std::string current;
        int calls = 0;
    };
    auto completer = [](Asked& asked, std::optional<std::vector<std::string>> answer) {
        return [&asked, answer](const cli::CompletionRequest& req) {
            asked.words = req.words;
            asked.positional = req.positional;
            asked.current = std::string(req.current);
            ++asked.calls;
            return answer;
        };
    };
    // Duplicates, a blank, control characters (C0, C1, a lone C1 byte), an
    // empty name and names that would be read as flags among them.
    const std::vector<std::string> answer = {"bob", "bea",      "bob",      "b\\x", "b y", "b\x1b[2J", "b\nfake",
                                             "",    "b\xc2\x9b", "b\x9b",     "-b",  "--al=x", "al"};

    struct Case {
        Args words;  // after "__complete"
        std::optional<std::vector<std::string>> answer;
        std::string out;
        int nameCalls, argCalls;
    };
    const Case cases[] = {
        // Prefix kept, duplicates once, no blanks or control characters.
        {{"grp", "do", "--name", "b"}, answer, "bob\nbea\nb\\x\n:1\n", 1, 0},
        {{"grp", "do", "-n", ""}, answer, "bob\nbea\nb\\x\nal\n:1\n", 1, 0},
        {{"grp", "do", "-fn", "a"}, answer, "al\n:1\n", 1, 0},  // the cluster's last letter
        {{"grp", "do", "--tags", ""}, answer, ":1\n", 0, 0},    // a flag without completer
        {{"grp", "do", "--name", ""}, std::vector<std::string>{}, ":1\n", 1, 0},
        // --flag=value as --flag value, the candidates with the typed "--flag=".
        {{"grp", "do", "--name=b"}, answer, "--name=bob\n--name=bea\n--name=b\\x\n:1\n", 1, 0},
        {{"grp", "do", "--name="}, answer, "--name=bob\n--name=bea\n--name=b\\x\n--name=al\n:1\n", 1, 0},
        {{"grp", "do", "--tags="}, answer, ":1\n", 0, 0},
        {{"grp", "do", "--help="}, answer, ":1\n", 0, 0},
        // ... and -n=value as -n value, for the cluster's last letter too.
        {{"grp", "do", "-n=b"}, answer, "-n=bob\n-n=bea\n-n=b\\x\n:1\n", 1, 0},
        {{"grp", "do", "-n="}, answer, "-n=bob\n-n=bea\n-n=b\\x\n-n=al\n:1\n", 1, 0},
        {{"grp", "do", "-fn=a"}, answer, "-fn=al\n:1\n", 1, 0},
        {{"grp", "do", "-f="}, answer, ":1\n", 0, 0},
        // The argument's completer; it may decline (files then allowed).
        {{"grp", "do", "a"}, answer, "al\n:1\n", 0, 1},
        {{"grp", "do", "x", "-f", ""}, std::nullopt, ":0\n", 0, 1},
        {{"grp", "do", "--", "b"}, std::vector<std::string>{"bob"}, "bob\n:1\n", 0, 1},
        // Flags are still flags.
        {{"grp", "do", "--na"}, answer, "--name\n:1\n", 0, 0},
    };
    for (const auto& c : cases) {
        Tree t;
        Asked nameAsked, argAsked;
        for (auto& f : t.doCmd->flags) {
            if (f.name == "name") f.complete = completer(nameAsked, c.answer);
        }
        t.doCmd->completeArgs = completer(argAsked, c.answer);
        Args words{"__complete"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        auto r = t.run(words);
        std::string label = ::testing::PrintToString(c.words);
        ASSERT_FALSE(r.error) << label << ": " << *r.error;
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(nameAsked.calls, c.nameCalls) << label;
        EXPECT_EQ(argAsked.calls, c.argCalls) << label;
    }

    // What a completer is told: the words before the current one, the
    // positional arguments among them, and the typed part.
    Tree t;
    Asked asked;
    t.doCmd->completeArgs = completer(asked, std::vector<std::string>{});
    auto r = t.run({"__complete", "--api-url", "http://h", "grp", "do", "first", "-n", "bob", "se"});
    ASSERT_FALSE(r.error);
    EXPECT_EQ(asked.words, (Args{"--api-url", "http://h", "grp", "do", "first", "-n", "bob"}));
    EXPECT_EQ(asked.positional, (Args{"first"}));
    EXPECT_EQ(asked.current, "se");
}

// Each script must come out through the command just as completionScript returns it, call
// __complete and have no placeholder left.
TEST(CliComplete, CompletionCommandsWriteTheirShellScript) {
    for (std::string shell : {"bash", "zsh", "fish", "powershell"}) {
        Tree t;
        auto r = t.run({"completion", shell});
        ASSERT_FALSE(r.error) << shell << ": " << *r.error;
        EXPECT_EQ(r.out, cli::completionScript(shell, "app")) << shell;
        EXPECT_NE(r.out.find("__complete"), std::string::npos) << shell;
        EXPECT_EQ(r.out.find("{{"), std::string::npos) << shell;
    }
    EXPECT_EQ(cli::completionScript("tcsh", "app"), "");
    // The function name needs the dash of "my-app" turned into an underscore, but the command
    // being completed keeps its real name.
    EXPECT_NE(cli::completionScript("bash", "my-app").find("complete -o default -F __my_app_complete my-app"),
              std::string::npos);

    Tree t;
    // The shell commands take no arguments, so a further word is an error.
    auto r = t.run({"completion", "bash", "extra"});
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "accepts 0 arg(s), received 1");
}

}  // namespace

namespace {

TEST(CliWalk, VisitsEveryCommandParentFirstInTheOrderAdded) {
    Tree t;
    cli::addStandardCommands(*t.root);
    std::vector<std::string> paths;
    cli::forEachCommand(*t.root, [&](const Command& c) { paths.push_back(c.commandPath()); });
    // Hidden commands are visited too; a caller that shows them filters.
    std::vector<std::string> want = {"app", "app grp", "app grp do", "app need", "app loud", "app quiet"};
    ASSERT_GE(paths.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + static_cast<long>(want.size())), want);
    EXPECT_NE(std::find(paths.begin(), paths.end(), "app __complete"), paths.end());
    EXPECT_NE(std::find(paths.begin(), paths.end(), "app completion bash"), paths.end());
}

}  // namespace

namespace {

// Groups whose subcommands are added later, counting each build:
//   app
//     alpha (later)      one [--count s], two
//     beta (later)       deep (later): leaf
//     plain
struct LazyTree {
    std::map<std::string, int> builds;
    std::string count;
    std::unique_ptr<Command> root = std::make_unique<Command>();

    static std::unique_ptr<Command> leaf(std::string use) {
        auto c = std::make_unique<Command>();
        c->use = std::move(use);
        c->shortHelp = "Runs " + c->use;
        c->handler = [](Command& self, const Args&) -> util::Status {
            self.out() << "ran " << self.commandPath() << "\n";
            return {};
        };
        return c;
    }
    Command& group(Command& parent, std::string use, std::function<void(Command&)> build) {
        Command& g = parent.add(std::make_unique<Command>());
        g.use = use;
        g.shortHelp = "The " + use + " group";
        g.addLater([this, use, build = std::move(build)](Command& self) {
            ++builds[use];
            build(self);
        });
        return g;
    }

    LazyTree() {
        root->use = "app";
        root->version = "1.0";
        group(*root, "alpha", [this](Command& g) {
            g.add(leaf("one")).addFlag(cli::textFlag("count", "c", &count, "How many"));
            g.add(leaf("two"));
        });
        group(*root, "beta", [this](Command& g) { group(g, "deep", [](Command& d) { d.add(leaf("leaf")); }); });
        root->add(leaf("plain"));
    }

    std::string run(const Args& words) {
        std::ostringstream out, err;
        auto st = cli::execute(*root, words, cli::Streams{out, err}, "");
        return out.str() + "|" + err.str() + "|" + (st ? "ok" : st.error().text());
    }
    std::string built() const {
        std::string s;
        for (const auto& [name, n] : builds) s += (s.empty() ? "" : " ") + name + "=" + std::to_string(n);
        return s;
    }
};

TEST(CliLazy, BuildsOnlyTheGroupsACommandLineLooksIntoAndShowsWhatAWholeTreeShows) {
    struct Case {
        Args words;
        std::string built;  // the groups built, each with how many times
    };
    const Case cases[] = {
        {{"--version"}, ""},
        {{"--help"}, ""},
        {{"alpah"}, ""},  // a typo's suggestions need only the names
        {{"plain"}, ""},
        {{"__complete", ""}, ""},
        {{"__complete", "a"}, ""},
        {{"__complete", "alpha", ""}, "alpha=1"},
        {{"alpha"}, "alpha=1"},
        {{"alpha", "one", "--count", "2"}, "alpha=1"},
        {{"alpha", "tw"}, "alpha=1"},
        {{"help", "beta"}, "beta=1"},
        {{"beta", "deep", "leaf"}, "beta=1 deep=1"},
        {{"__complete", "beta", "deep", ""}, "beta=1 deep=1"},
        // A flag the root does not know is looked up below it, as far as
        // the first command that defines it.
        {{"--count", "3", "alpha", "one"}, "alpha=1"},
        {{"-c", "3", "plain"}, "alpha=1"},
        {{"--nowhere", "plain"}, "alpha=1 beta=1 deep=1"},
        {{"completion", "bash", "--help"}, ""},
    };
    for (const auto& c : cases) {
        LazyTree lazy;
        const std::string got = lazy.run(c.words);
        EXPECT_EQ(lazy.built(), c.built) << ::testing::PrintToString(c.words);

        LazyTree whole;
        cli::addStandardCommands(*whole.root);
        cli::forEachCommand(*whole.root, [](const Command&) {});
        EXPECT_EQ(whole.built(), "alpha=1 beta=1 deep=1");
        EXPECT_EQ(got, whole.run(c.words)) << ::testing::PrintToString(c.words);
        EXPECT_EQ(whole.built(), "alpha=1 beta=1 deep=1") << "built twice: " << ::testing::PrintToString(c.words);
    }
}

TEST(CliLazy, CommandsAddedLaterKeepTheOrderOfTheCalls) {
    LazyTree t;
    Command& alpha = *t.root->findChild("alpha");
    EXPECT_EQ(t.built(), "");  // finding a group is not looking below it
    ASSERT_NE(alpha.findChild("one"), nullptr);
    EXPECT_EQ(t.built(), "alpha=1");
    // Another builder on a built group adds after what is there; an add
    // after a pending builder runs the builder first.
    alpha.addLater([](Command& g) { g.add(LazyTree::leaf("three")); });
    alpha.add(LazyTree::leaf("four"));
    std::vector<std::string> names;
    for (const auto& c : alpha.children()) names.push_back(c->name());
    EXPECT_EQ(names, (std::vector<std::string>{"one", "two", "three", "four"}));
    EXPECT_EQ(alpha.findChild("three")->parent(), &alpha);

    // A builder may look at what it has added so far.
    Command& g = t.group(*t.root, "gamma", [](Command& self) {
        self.add(LazyTree::leaf("x"));
        self.findChild("x")->hidden = true;
    });
    EXPECT_TRUE(g.findChild("x")->hidden);
    EXPECT_EQ(t.built(), "alpha=1 gamma=1");
}

}  // namespace
