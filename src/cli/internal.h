// Pieces shared by the parser, the help text, the manual pages and the
// completion support.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command.h"
#include "util/utf8.h"

namespace cli::detail {

// Every flag one command accepts: its own (local flags, its own persistent
// flags, --help, and on the root --version) and the persistent flags it
// inherits from its ancestors. --help and --version are supplied here when
// the command does not define them itself. Not copyable: the supplied flags
// point at members.
class FlagSet {
public:
    explicit FlagSet(const Command& c);
    FlagSet(const FlagSet&) = delete;
    FlagSet& operator=(const FlagSet&) = delete;

    const std::vector<Flag*>& own() const { return own_; }
    const std::vector<Flag*>& inherited() const { return inherited_; }

    Flag* lookup(std::string_view name) const;
    Flag* lookupShort(std::string_view shorthand) const;

    bool helpRequested() const { return help_ && help_->sw && *help_->sw; }
    bool versionRequested() const { return version_ && version_->sw && *version_->sw; }

private:
    std::vector<Flag*> own_;
    std::vector<Flag*> inherited_;
    std::unique_ptr<Flag> implicitHelp_, implicitVersion_;
    bool helpValue_ = false, versionValue_ = false;
    Flag* help_ = nullptr;
    Flag* version_ = nullptr;
};

// Whether a flag word (starting with "-") takes the following word as its
// value, judged with the flags that c accepts, or else with the first flag
// of that name found among c's descendants. Unknown flags take no value.
bool takesSeparateValue(const Command& c, std::string_view word);

// Whether word is a flag word: "-" followed by at least one character.
inline bool isFlagWord(std::string_view word) { return word.size() > 1 && word[0] == '-'; }

// The command that the leading words name, and the words left for it
// (the command words removed, everything else in order).
struct Found {
    Command* command;
    Args rest;
};
Found findCommand(Command& root, const Args& words);

// The positional words among words (flags and their values skipped, every
// word after "--" included), judged with the flags of c.
Args positionalWords(const Command& c, const Args& words);

// "\n\nDid you mean this?\n\t<name>\n..." or "" when nothing is close.
std::string suggestionBlock(const Command& c, std::string_view word);

// The length in bytes of the UTF-8 sequence starting with byte b (1 for a
// stray byte), so that a shorthand cluster is read letter by letter.
inline size_t runeLength(unsigned char b) { return util::leadByteLength(b); }

// The letter of a short flag in single quotes, escaped like a quoted text.
std::string quoteLetter(std::string_view letter);

// The word that names a flag's value in help ("string", "strings",
// "stringArray", "duration"); empty for a switch.
std::string_view flagValueName(const Flag& f);

// What help and the manual page say about a flag: its help and its default.
// One function for both, so that the page never says more than --help.
std::string flagHelp(const Flag& f);

// The first word of c's use line, without a copy (name() copies it): the
// tree is searched and sorted by it on every run.
inline std::string_view nameOf(const Command& c) {
    std::string_view use = c.use;
    return use.substr(0, use.find(' '));
}

// The visible subcommands of c, sorted by name.
std::vector<const Command*> visibleChildren(const Command& c);

}  // namespace cli::detail
