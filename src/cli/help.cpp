// Help and usage text.
#include <algorithm>

#include "cli/command.h"
#include "cli/internal.h"
#include "util/text.h"

namespace cli {

namespace {

// Returns an owned string because callers pass concatenated temporaries, which a view would
// outlive.
std::string trimRight(std::string_view s) { return std::string(util::trimRight(s, " \t\n\r")); }

// One line per flag, sorted by name: "  -w, --workspace string   help".
// The help texts start in one column, three blanks after the longest flag.
std::string flagUsages(std::vector<Flag*> flags) {
    std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
    std::vector<std::pair<std::string, std::string>> rows;
    size_t width = 0;
    for (const Flag* f : flags) {
        std::string left = f->shorthand.empty() ? "      --" + f->name : "  -" + f->shorthand + ", --" + f->name;
        if (auto value = detail::flagValueName(*f); !value.empty()) left += " " + std::string(value);
        width = std::max(width, left.size());
        rows.emplace_back(std::move(left), detail::flagHelp(*f));
    }
    std::string out;
    for (const auto& [left, right] : rows) {
        if (!out.empty()) out += "\n";
        out += trimRight(left + std::string(width - left.size() + 3, ' ') + right);
    }
    return out;
}

std::string useLine(const Command& c) {
    std::string line = c.parent() ? c.parent()->commandPath() + " " + c.use : c.use;
    if (line.find("[flags]") == std::string::npos) line += " [flags]";
    return line;
}

}  // namespace

std::string_view detail::flagValueName(const Flag& f) {
    switch (f.kind) {
        case FlagKind::Text: return "string";
        case FlagKind::TextList: return f.wholeValues ? "stringArray" : "strings";
        case FlagKind::Duration: return "duration";
        case FlagKind::Switch: break;
    }
    return "";
}

std::string detail::flagHelp(const Flag& f) {
    if (f.defaultText.empty()) return f.help;
    return f.help + " (default " + (f.kind == FlagKind::Text ? util::quote(f.defaultText) : f.defaultText) + ")";
}

// Collects the sections without a trailing newline and joins them with one blank line, so a
// section that does not apply leaves no gap.
std::string usageText(const Command& c) {
    auto children = detail::visibleChildren(c);
    std::vector<std::string> sections;

    std::string usage = "Usage:\n  " + useLine(c);
    if (!children.empty()) usage += "\n  " + c.commandPath() + " [command]";
    sections.push_back(std::move(usage));

    if (!c.examples.empty()) {
        std::string ex = "Examples:";
        for (const auto& line : c.examples) ex += "\n" + line;
        sections.push_back(std::move(ex));
    }

    if (!children.empty()) {
        // The name column is at least 11 wide and grows with the longest name. At 11, a
        // four-letter name is followed by 11 - 4 + 1 = 8 blanks.
        size_t width = 11;
        for (const Command* child : children) width = std::max(width, child->name().size());
        std::string list = "Available Commands:";
        for (const Command* child : children) {
            std::string name = child->name();
            list += "\n" + trimRight("  " + name + std::string(width - name.size() + 1, ' ') + child->shortHelp);
        }
        sections.push_back(std::move(list));
    }

    // Has to outlive the calls below, because the lists can point at flags that fs itself owns.
    detail::FlagSet fs(c);
    if (!fs.own().empty()) sections.push_back("Flags:\n" + flagUsages(fs.own()));
    if (!fs.inherited().empty()) sections.push_back("Global Flags:\n" + flagUsages(fs.inherited()));

    if (!children.empty()) {
        sections.push_back("Use \"" + c.commandPath() + " [command] --help\" for more information about a command.");
    }

    std::string out;
    for (const auto& s : sections) {
        if (!out.empty()) out += "\n\n";
        out += s;
    }
    return out + "\n";
}

std::string helpText(const Command& c) {
    std::string top = trimRight(c.longHelp.empty() ? c.shortHelp : c.longHelp);
    // Without any description the text starts directly with the usage, not with two empty lines.
    if (top.empty()) return usageText(c);
    return top + "\n\n" + usageText(c);
}

}  // namespace cli
