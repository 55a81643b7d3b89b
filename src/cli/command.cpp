#include "cli/command.h"

#include <algorithm>
#include <cctype>
#include <streambuf>

#include "cli/internal.h"
#include "util/text.h"

namespace cli {

void Command::buildLater() const {
    if (!later_) return;
    auto build = std::move(later_);
    later_ = nullptr;
    // Every command is made non-const (make_unique); only the view is const.
    build(const_cast<Command&>(*this));
}

const std::vector<std::unique_ptr<Command>>& Command::children() const {
    buildLater();
    return children_;
}

void Command::addLater(std::function<void(Command&)> build) {
    buildLater();
    later_ = std::move(build);
}

Command& Command::add(std::unique_ptr<Command> child) {
    buildLater();
    child->parent_ = this;
    children_.push_back(std::move(child));
    return *children_.back();
}

std::string Command::name() const { return std::string(detail::nameOf(*this)); }

std::string Command::commandPath() const { return parent_ ? parent_->commandPath() + " " + name() : name(); }

Command& Command::root() {
    Command* c = this;
    while (c->parent_) c = c->parent_;
    return *c;
}

const Command& Command::root() const {
    const Command* c = this;
    while (c->parent_) c = c->parent_;
    return *c;
}

Command* Command::findChild(std::string_view word) const {
    for (const auto& child : children()) {
        if (detail::nameOf(*child) == word) return child.get();
    }
    return nullptr;
}

std::ostream& Command::out() const {
    struct Discard : std::streambuf {
        // Returning eof would signal a failed write and set the stream's error state, so any other
        // value is returned, and 0 when c is eof itself.
        int overflow(int c) override { return c == traits_type::eof() ? 0 : c; }
    };
    static Discard discardBuf;
    static std::ostream discard(&discardBuf);
    // Only the root's stream counts; a setOut on a subcommand does not affect what out() returns.
    const Command& r = root();
    return r.out_ ? *r.out_ : discard;
}

// The default is read from *var at this moment, so the variable must already hold it, and must
// outlive the flag because the parser writes through the pointer.
Flag textFlag(std::string name, std::string shorthand, std::string* var, std::string help, bool required) {
    Flag f;
    f.name = std::move(name);
    f.shorthand = std::move(shorthand);
    f.kind = FlagKind::Text;
    f.help = std::move(help);
    f.required = required;
    f.text = var;
    f.defaultText = *var;
    return f;
}

Flag switchFlag(std::string name, std::string shorthand, bool* var, std::string help) {
    Flag f;
    f.name = std::move(name);
    f.shorthand = std::move(shorthand);
    f.kind = FlagKind::Switch;
    f.help = std::move(help);
    f.sw = var;
    // A switch that starts off leaves defaultText empty, so help shows no default for it.
    if (*var) f.defaultText = "true";
    return f;
}

Flag arrayFlag(std::string name, std::string shorthand, std::vector<std::string>* var, std::string help) {
    Flag f = listFlag(std::move(name), std::move(shorthand), var, std::move(help));
    f.wholeValues = true;
    return f;
}

Flag listFlag(std::string name, std::string shorthand, std::vector<std::string>* var, std::string help) {
    Flag f;
    f.name = std::move(name);
    f.shorthand = std::move(shorthand);
    f.kind = FlagKind::TextList;
    f.help = std::move(help);
    f.list = var;
    // The values "a" and "b" give "[a,b]"; an empty list shows no default.
    if (!var->empty()) {
        std::string joined;
        for (const auto& v : *var) joined += (joined.empty() ? "" : ",") + v;
        f.defaultText = "[" + joined + "]";
    }
    return f;
}

Flag durationFlag(std::string name, std::string shorthand, std::chrono::nanoseconds* var, std::string help) {
    Flag f;
    f.name = std::move(name);
    f.shorthand = std::move(shorthand);
    f.kind = FlagKind::Duration;
    f.help = std::move(help);
    f.duration = var;
    if (var->count() != 0) f.defaultText = util::formatDuration(*var);
    return f;
}

namespace {

// Edit distance with two rows: prev holds the distances from the first i-1 bytes of a to each
// prefix of b, and cur is filled from it. Insertion, deletion and replacement cost 1 each, so the
// swapped letters in "lsit" for "list" cost 2.
int editDistanceIgnoringCase(std::string_view a, std::string_view b) {
    std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        cur[0] = static_cast<int>(i);
        for (size_t j = 1; j <= b.size(); ++j) {
            int cost = util::toLower(a[i - 1]) == util::toLower(b[j - 1]) ? 0 : 1;
            cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
        }
        // After the swap the finished row is in prev, which is why the result is read from there,
        // also when a is empty and the loop never runs.
        std::swap(prev, cur);
    }
    return prev[b.size()];
}

bool hasPrefixIgnoringCase(std::string_view s, std::string_view prefix) {
    return prefix.size() <= s.size() && util::equalFold(s.substr(0, prefix.size()), prefix);
}

}  // namespace

std::vector<std::string> suggestionsFor(const Command& c, std::string_view word) {
    std::vector<std::string> out;
    // An empty word is a prefix of every name and would suggest all of them.
    if (word.empty()) return out;
    for (const Command* child : detail::visibleChildren(c)) {
        std::string n = child->name();
        // The limit does not scale with length: a word and a name of at most two letters each
        // always match.
        if (editDistanceIgnoringCase(word, n) <= 2 || hasPrefixIgnoringCase(n, word)) out.push_back(n);
    }
    return out;
}

void forEachCommand(const Command& c, const std::function<void(const Command&)>& visit) {
    visit(c);
    for (const auto& child : c.children()) forEachCommand(*child, visit);
}

namespace detail {

// Collects pointers into the flag vectors of the command and its ancestors, so no flag may be
// added to them while this object is in use. The implicit help and version flags belong to the
// FlagSet itself and end with it.
FlagSet::FlagSet(const Command& cc) {
    // The parser fills the flags through these pointers; a const Command
    // only promises that the set of flags does not change.
    auto& c = const_cast<Command&>(cc);
    for (auto& f : c.flags) own_.push_back(&f);
    for (auto& f : c.persistentFlags) own_.push_back(&f);

    auto definedHere = [&](std::string_view name) -> Flag* {
        for (Flag* f : own_) {
            if (f->name == name) return f;
        }
        return nullptr;
    };
    // Local flags of an ancestor do not apply to this command, so they do not block a letter; its
    // persistent flags do. If "h" is taken, help is offered by its long name only.
    auto shorthandFree = [&](std::string_view sh) {
        for (Command* p = &c; p; p = p->parent()) {
            for (const auto& f : p->flags) {
                if (p == &c && f.shorthand == sh) return false;
            }
            for (const auto& f : p->persistentFlags) {
                if (f.shorthand == sh) return false;
            }
        }
        return true;
    };

    help_ = definedHere("help");
    if (!help_) {
        implicitHelp_ = std::make_unique<Flag>(switchFlag("help", shorthandFree("h") ? "h" : "", &helpValue_,
                                                          "help for " + c.name()));
        help_ = implicitHelp_.get();
        own_.push_back(help_);
    }
    if (!c.parent() && !c.version.empty()) {
        version_ = definedHere("version");
        if (!version_) {
            implicitVersion_ = std::make_unique<Flag>(switchFlag(
                "version", shorthandFree("v") ? "v" : "", &versionValue_, "version for " + c.name()));
            version_ = implicitVersion_.get();
            own_.push_back(version_);
        }
    }

    for (Command* p = c.parent(); p; p = p->parent()) {
        for (auto& f : p->persistentFlags) {
            // Walks from the nearest ancestor up, and lookup also sees what was already inherited,
            // so the nearer definition of a name wins. This has to come after the implicit flags
            // are added, or an ancestor's "help" would be listed beside this command's own.
            if (!lookup(f.name)) inherited_.push_back(&f);
        }
    }
}

Flag* FlagSet::lookup(std::string_view name) const {
    for (const auto* list : {&own_, &inherited_}) {
        for (Flag* f : *list) {
            if (f->name == name) return f;
        }
    }
    return nullptr;
}

Flag* FlagSet::lookupShort(std::string_view shorthand) const {
    // Flags without a shorthand store an empty string, and the first of them would match.
    if (shorthand.empty()) return nullptr;
    for (const auto* list : {&own_, &inherited_}) {
        for (Flag* f : *list) {
            if (f->shorthand == shorthand) return f;
        }
    }
    return nullptr;
}

namespace {

// The first flag with this name (or shorthand) defined by a descendant of c.
const Flag* findBelow(const Command& c, std::string_view name, bool shorthand) {
    for (const auto& child : c.children()) {
        for (const auto* list : {&child->flags, &child->persistentFlags}) {
            for (const Flag& f : *list) {
                if ((shorthand ? f.shorthand : f.name) == name) return &f;
            }
        }
        // Depth first: a child's own flags, then everything below it, before the next sibling.
        if (const Flag* f = findBelow(*child, name, shorthand)) return f;
    }
    return nullptr;
}

}  // namespace

bool takesSeparateValue(const Command& c, std::string_view word) {
    if (!isFlagWord(word) || word == "--") return false;
    FlagSet fs(c);
    auto valueKind = [&](std::string_view name, bool shorthand) -> std::optional<bool> {
        const Flag* f = shorthand ? fs.lookupShort(name) : fs.lookup(name);
        // A flag may stand before the command that defines it, as in "--opt x show". Looking below
        // c finds its kind, so x is skipped as a value and not tried as a command name.
        if (!f) f = findBelow(c, name, shorthand);
        if (!f) return std::nullopt;
        return f->kind != FlagKind::Switch;
    };
    if (word.starts_with("--")) {
        std::string_view name = word.substr(2);
        // The form "--name=value" carries its value in the same word.
        if (name.find('=') != std::string_view::npos) return false;
        return valueKind(name, false).value_or(false);
    }
    // A cluster of shorthands: switches may be followed by more letters; a
    // letter that takes a value takes the rest of the cluster, or the next
    // word when it is the last letter.
    std::string_view letters = word.substr(1);
    // If v is a switch and o takes a value, "-vo" drops v, finds o as the last letter and returns
    // true, while "-ofile" returns false because "file" is the value.
    while (!letters.empty()) {
        // The min keeps a multi-byte letter that is cut off at the end of the word from reaching
        // past it.
        size_t n = std::min(runeLength(static_cast<unsigned char>(letters[0])), letters.size());
        auto takesValue = valueKind(letters.substr(0, n), true);
        if (!takesValue) return false;
        if (*takesValue) return letters.size() == n;
        letters.remove_prefix(n);
        if (!letters.empty() && letters[0] == '=') return false;
    }
    return false;
}

// Descends one command word at a time and returns the deepest match with the remaining words in
// their order. With v a switch, "-v project show demo" finds show and leaves "-v demo".
Found findCommand(Command& root, const Args& words) {
    Command* cur = &root;
    // Marks positions and not texts, so a later argument that equals a command name stays in rest.
    std::vector<bool> commandWord(words.size(), false);
    for (size_t i = 0; i < words.size();) {
        const std::string& w = words[i];
        if (w == "--") break;
        if (isFlagWord(w)) {
            // The step may go past the end when the value is missing; the loop condition then
            // stops the scan.
            i += takesSeparateValue(*cur, w) ? 2 : 1;
            continue;
        }
        Command* child = cur->findChild(w);
        if (!child) break;
        commandWord[i] = true;
        cur = child;
        ++i;
        // Whatever follows such a command belongs to its handler, even a word that names a child.
        if (cur->disableFlagParsing) break;
    }
    Found found{cur, {}};
    for (size_t i = 0; i < words.size(); ++i) {
        if (!commandWord[i]) found.rest.push_back(words[i]);
    }
    return found;
}

Args positionalWords(const Command& c, const Args& words) {
    Args out;
    for (size_t i = 0; i < words.size();) {
        const std::string& w = words[i];
        if (w == "--") {
            // The "--" itself is dropped and all words after it count as arguments: "a -- -b"
            // gives "a" and "-b".
            out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            break;
        }
        if (isFlagWord(w)) {
            i += takesSeparateValue(c, w) ? 2 : 1;
            continue;
        }
        out.push_back(w);
        ++i;
    }
    return out;
}

std::string suggestionBlock(const Command& c, std::string_view word) {
    auto names = suggestionsFor(c, word);
    // Without suggestions the result is empty, so a caller can append it to a message
    // unconditionally.
    if (names.empty()) return "";
    std::string out = "\n\nDid you mean this?\n";
    for (const auto& n : names) out += "\t" + n + "\n";
    return out;
}

// Turns the double-quoted form from util::quote into a single-quoted one by cutting off the outer
// quotes. A double quote needs no backslash there, so its escape is undone; a single quote does
// need one and is handled first.
std::string quoteLetter(std::string_view letter) {
    if (letter == "'") return R"('\'')";
    std::string q = util::quote(letter);
    std::string inner = q.substr(1, q.size() - 2);
    if (inner == "\\\"") inner = "\"";
    return "'" + inner + "'";
}

std::vector<const Command*> visibleChildren(const Command& c) {
    std::vector<const Command*> out;
    for (const auto& child : c.children()) {
        if (!child->hidden) out.push_back(child.get());
    }
    std::stable_sort(out.begin(), out.end(), [](const Command* a, const Command* b) { return detail::nameOf(*a) < detail::nameOf(*b); });
    return out;
}

}  // namespace detail

}  // namespace cli
