// One run of a command tree: find the command, parse its flags, handle help,
// version and groups, check the argument rule and the required flags, run
// the handler.
#include <algorithm>

#include "cli/command.h"
#include "cli/internal.h"
#include "util/text.h"

namespace cli {

namespace {

using detail::FlagSet;

// Accepts exactly these spellings. Anything else, "yes" and the empty string included, gives
// nullopt, which setValue turns into an error.
std::optional<bool> parseTruth(std::string_view v) {
    static constexpr std::string_view yes[] = {"1", "t", "T", "true", "TRUE", "True"};
    static constexpr std::string_view no[] = {"0", "f", "F", "false", "FALSE", "False"};
    if (std::find(std::begin(yes), std::end(yes), v) != std::end(yes)) return true;
    if (std::find(std::begin(no), std::end(no), v) != std::end(no)) return false;
    return std::nullopt;
}

// Stores value in the flag's variable; the error is the value parser's reason.
util::Status setValue(Flag& f, std::string_view value) {
    switch (f.kind) {
        case FlagKind::Text:
            *f.text = std::string(value);
            break;
        case FlagKind::Switch: {
            auto b = parseTruth(value);
            if (!b) return util::fail("must be true or false");
            *f.sw = *b;
            break;
        }
        case FlagKind::TextList: {
            // The first occurrence replaces the default; later ones add to it.
            if (!f.changed) f.list->clear();
            if (f.wholeValues) {
                f.list->emplace_back(value);
                break;
            }
            if (value.empty()) break;
            size_t start = 0;
            while (true) {
                size_t comma = value.find(',', start);
                f.list->emplace_back(value.substr(start, comma - start));
                if (comma == std::string_view::npos) break;
                start = comma + 1;
            }
            break;
        }
        case FlagKind::Duration: {
            *f.duration = TF_TRY(util::parseDuration(value));
            break;
        }
    }
    f.changed = true;
    return {};
}

// Wraps the bare reason from setValue with the rejected value and the flag's full spelling, so
// both the long and the short form report a bad value alike.
util::Status setFlag(Flag& f, std::string_view value) {
    auto st = setValue(f, value);
    if (st) return st;
    std::string shown = f.shorthand.empty() ? "--" + f.name : "-" + f.shorthand + ", --" + f.name;
    return util::fail(util::errorf("invalid argument {} for {} flag: {}", util::quote(value), util::quote(shown),
                                   st.error().text()));
}

// Parses the flags among words into the flags of fs; the other words are
// the positional arguments, in order.
util::Result<Args> parseFlags(const FlagSet& fs, const Args& words) {
    for (Flag* f : fs.own()) f->changed = f->filled = false;
    for (Flag* f : fs.inherited()) f->changed = f->filled = false;

    Args positional;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") {
            positional.insert(positional.end(), words.begin() + static_cast<std::ptrdiff_t>(i) + 1, words.end());
            break;
        }
        if (!detail::isFlagWord(w)) {
            positional.push_back(w);
            continue;
        }
        if (w[1] == '-') {
            std::string_view name = std::string_view(w).substr(2);
            if (name[0] == '-' || name[0] == '=') return util::fail("bad flag syntax: " + w);
            std::optional<std::string_view> value;
            if (size_t eq = name.find('='); eq != std::string_view::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
            }
            Flag* f = fs.lookup(name);
            if (!f) return util::fail("unknown flag: --" + std::string(name));
            if (!value) {
                if (f->kind == FlagKind::Switch) {
                    value = "true";
                } else if (i + 1 < words.size()) {
                    value = words[++i];
                } else {
                    return util::fail("flag needs an argument: " + w);
                }
            }
            TF_TRY(setFlag(*f, *value));
            continue;
        }
        // A cluster of shorthands such as -hv, -wteam, -w=team.
        std::string_view letters = std::string_view(w).substr(1);
        while (!letters.empty()) {
            size_t n = std::min(detail::runeLength(static_cast<unsigned char>(letters[0])), letters.size());
            std::string_view letter = letters.substr(0, n);
            Flag* f = fs.lookupShort(letter);
            if (!f) {
                return util::fail(util::errorf("unknown shorthand flag: {} in -{}", detail::quoteLetter(letter), letters));
            }
            std::string_view value;
            std::string_view next = letters.substr(n);
            if (!next.empty() && next[0] == '=') {
                value = next.substr(1);
                next = {};
            } else if (f->kind == FlagKind::Switch) {
                value = "true";
            } else if (!next.empty()) {
                value = next;
                next = {};
            } else if (i + 1 < words.size()) {
                value = words[++i];
            } else {
                return util::fail(util::errorf("flag needs an argument: {} in -{}", detail::quoteLetter(letter), letters));
            }
            TF_TRY(setFlag(*f, value));
            letters = next;
        }
    }
    return positional;
}

std::string requiredFlagsMissing(const FlagSet& fs) {
    std::vector<std::string> missing;
    for (const auto* list : {&fs.own(), &fs.inherited()}) {
        for (const Flag* f : *list) {
            if (f->required && !f->changed && !f->filled) missing.push_back(f->name);
        }
    }
    if (missing.empty()) return "";
    std::sort(missing.begin(), missing.end());
    std::string joined;
    for (const auto& m : missing) joined += (joined.empty() ? "" : "\", \"") + m;
    return "required flag(s) \"" + joined + "\" not set";
}

util::Status applyFallbacks(const FlagSet& fs) {
    for (Flag* f : fs.own()) {
        if (f->changed || !f->fallback || f->text == nullptr) continue;
        auto v = TF_TRY(f->fallback());
        if (!v) continue;
        *f->text = std::move(*v);
        f->filled = true;
    }
    return {};
}

// Steps after the command has been found; failures returned here are
// followed by the usage text when the command's switch allows it.
util::Status runCommand(Command& c, const Args& rest, Streams io) {
    if (c.disableFlagParsing) {
        if (!c.handler) {
            io.out << helpText(c);
            return {};
        }
        return c.handler(c, rest);
    }
    FlagSet fs(c);
    auto positional = TF_TRY(parseFlags(fs, rest));

    if (fs.helpRequested()) {
        io.out << helpText(c);
        return {};
    }
    if (!c.parent() && fs.versionRequested()) {
        io.out << c.name() << " " << c.version << "\n";
        return {};
    }
    if (!c.handler) {
        io.out << helpText(c);
        return {};
    }
    if (c.exactArgs && static_cast<size_t>(*c.exactArgs) != positional.size()) {
        return util::fail(util::errorf("accepts {} arg(s), received {}", *c.exactArgs, positional.size()));
    }
    TF_TRY(applyFallbacks(fs));
    if (auto missing = requiredFlagsMissing(fs); !missing.empty()) return util::fail(missing);
    return c.handler(c, positional);
}

}  // namespace

util::Status execute(Command& root, const Args& words, Streams io, const std::string& version) {
    if (!version.empty()) root.version = version;
    addStandardCommands(root);
    root.setOut(&io.out);
    struct ResetOut {
        Command& r;
        ~ResetOut() { r.setOut(nullptr); }
    } resetOut{root};

    auto [cmd, rest] = detail::findCommand(root, words);
    // A word after a group that names none of its commands is a typo, after
    // the root or deeper: showing the group's help and succeeding would let
    // a mistyped command in a script pass as done.
    if (!cmd->handler && !cmd->children().empty() && !cmd->disableFlagParsing) {
        Args positional = detail::positionalWords(*cmd, rest);
        if (!positional.empty()) {
            return util::fail(fmt::format("unknown command {} for {}", util::quote(positional[0]),
                                          util::quote(cmd->commandPath())) +
                              detail::suggestionBlock(*cmd, positional[0]));
        }
    }

    auto st = runCommand(*cmd, rest, io);
    // Output that could not be written is no misuse of the command: the
    // usage text would only bury the report.
    if (!st && cmd->usageOnFailure() && io.out.good()) io.err << usageText(*cmd) << "\n";
    return st;
}

}  // namespace cli
