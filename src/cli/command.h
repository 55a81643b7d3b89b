// A generic command tree: commands with use lines, help texts, examples,
// argument rules, handlers and flags; a flag parser; help and usage text;
// suggestions for mistyped commands; `help` and `completion` commands.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.h"

namespace cli {

enum class FlagKind { Text, Switch, TextList, Duration };

class Command;
using Args = std::vector<std::string>;

// What a completer is asked while the completion scripts complete a word:
// the command found, every word typed before the one being completed, the
// positional arguments among them, and the part of the word typed so far.
struct CompletionRequest {
    const Command& command;
    const Args& words;
    const Args& positional;
    std::string_view current;
};
// Candidates for a flag's value or for a positional argument. nullopt: the
// completer has nothing to say about this word (the usual rules apply); a
// list, even an empty one: these candidates and no file names. Candidates
// need not match the typed part; the caller keeps those that do.
using Completer = std::function<std::optional<std::vector<std::string>>(const CompletionRequest&)>;

struct Flag {
    std::string name;       // long name without dashes
    std::string shorthand;  // one letter or empty
    FlagKind kind = FlagKind::Text;
    std::string help;
    bool required = false;
    // Exactly one of these points at the variable the parser fills.
    std::string* text = nullptr;
    bool* sw = nullptr;
    std::vector<std::string>* list = nullptr;
    std::chrono::nanoseconds* duration = nullptr;
    std::string defaultText;  // the default as shown in help ("5m0s"); empty when none is shown
    bool changed = false;     // set by the parser when the flag was given
    // A text list whose every occurrence is one value, commas included
    // (key=value pairs, header lines).
    bool wholeValues = false;
    // Asked for the value of a text flag that was not given (a default kept
    // elsewhere, such as the environment or a settings file) before the
    // required flags are checked; nullopt: none there either.
    std::function<util::Result<std::optional<std::string>>()> fallback;
    bool filled = false;      // the fallback gave the value
    Completer complete;       // candidates for the value; none when empty
};
using Handler = std::function<util::Status(Command&, const Args&)>;

class Command {
public:
    std::string use;                    // "show <project>"
    std::string shortHelp;
    std::string longHelp;
    std::vector<std::string> examples;  // each line starts with two blanks
    std::optional<int> exactArgs;       // none, or exactly N
    Handler handler;                    // empty for groups
    bool hidden = false;                // left out of command lists, suggestions and completion
    bool disableFlagParsing = false;    // every word after the command words goes to the handler
    std::string version;                // on the root: enables --version / -v ("<root> <version>\n")
    std::shared_ptr<void> state;        // what the flags are bound to; lives as long as the command
    Completer completeArgs;             // candidates for positional arguments; none when empty

    // Local flags, and (on the root) persistent flags that every command accepts.
    std::vector<Flag> flags;
    std::vector<Flag> persistentFlags;

    // Usage-on-failure switch: a handler may turn it off for its own command.
    void setUsageOnFailure(bool on) { usageOnFailure_ = on; }
    bool usageOnFailure() const { return usageOnFailure_; }

    Command* parent() const { return parent_; }
    // The subcommands, in the order they were added; the ones given to
    // addLater are made here, on the first look.
    const std::vector<std::unique_ptr<Command>>& children() const;
    Command& add(std::unique_ptr<Command> child);
    // Subcommands that build adds (with add) when anything first looks at
    // this command's subcommands: finding a command word, help, suggestions,
    // completion, a walk of the tree. A command line that never looks below
    // this command never pays for building them, and what is shown cannot
    // differ from a tree built whole. Adding a subcommand after this runs
    // build first, so the order is the one of the calls.
    void addLater(std::function<void(Command&)> build);

    std::string name() const;         // first word of use
    std::string commandPath() const;  // "trellisfab project show"

    // The root of the tree this command belongs to.
    Command& root();
    const Command& root() const;
    // The visible or hidden child whose name is word, or nullptr.
    Command* findChild(std::string_view word) const;

    Flag& addFlag(Flag f) { flags.push_back(std::move(f)); return flags.back(); }
    Flag& addPersistentFlag(Flag f) { persistentFlags.push_back(std::move(f)); return persistentFlags.back(); }

    // The output stream of the running execute, kept on the root; the
    // standard commands (help, completion) write through it. Writes are
    // discarded when no execute is running.
    std::ostream& out() const;
    void setOut(std::ostream* out) { out_ = out; }

private:
    std::ostream* out_ = nullptr;
    bool usageOnFailure_ = true;
    Command* parent_ = nullptr;
    // Filled on demand by children(), which is const: looking does not
    // change what the tree holds, only when it is made.
    mutable std::vector<std::unique_ptr<Command>> children_;
    mutable std::function<void(Command&)> later_;
    void buildLater() const;
};

// Convenience constructors for flags.
Flag textFlag(std::string name, std::string shorthand, std::string* var, std::string help, bool required = false);
Flag switchFlag(std::string name, std::string shorthand, bool* var, std::string help);
Flag listFlag(std::string name, std::string shorthand, std::vector<std::string>* var, std::string help);
// A repeatable flag that collects each value whole (no splitting at commas).
Flag arrayFlag(std::string name, std::string shorthand, std::vector<std::string>* var, std::string help);
Flag durationFlag(std::string name, std::string shorthand, std::chrono::nanoseconds* var, std::string help);

struct Streams {
    std::ostream& out;
    std::ostream& err;
};

// Runs the tree on the words after the program name: finds the command,
// parses flags, handles --help/--version/groups, checks the argument rule
// and required flags, runs the handler. Writes help to `out`, and the usage
// text followed by an empty line to `err` on failures that call for it.
// Never writes the error message itself. `version` is the root's version
// line content ("trellisfab 0.9.0\n" is written for --version).
util::Status execute(Command& root, const Args& words, Streams io, const std::string& version);

std::string helpText(const Command& c);
std::string usageText(const Command& c);

// Calls visit for c and every command below it, hidden ones included, each
// before its subcommands and in the order they were added.
void forEachCommand(const Command& c, const std::function<void(const Command&)>& visit);

// Names of the visible subcommands of c close to word: an edit distance of
// at most 2 ignoring case, or word is a prefix of the name (ignoring case).
// Sorted by name.
std::vector<std::string> suggestionsFor(const Command& c, std::string_view word);

// Adds the standard `help` and `completion` commands (and the hidden
// `__complete` command that the completion scripts call) to the root, once.
// execute calls it; calling it earlier lets help texts list them.
void addStandardCommands(Command& root);

// Completion script of a shell ("bash", "zsh", "fish", "powershell") for
// the program named programName; empty for an unknown shell.
std::string completionScript(std::string_view shell, std::string_view programName);

}  // namespace cli
