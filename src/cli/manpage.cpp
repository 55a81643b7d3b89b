#include "cli/manpage.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "cli/internal.h"
#include "util/text.h"
#include "util/utf8.h"

namespace cli {

namespace {

// Text for a roff text line: backslashes and hyphens escaped (a bare "-"
// may be set as a hyphen, which breaks copied option names), and every
// character outside ASCII written as its code point, so that the page
// renders the same whatever encoding the formatter assumes.
std::string esc(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c == '\\') out += "\\e";
            else if (c == '-') out += "\\-";
            else if (c == '\t') out += ' ';
            else if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t n = util::leadByteLength(c);
        uint32_t cp = n == 2 ? c & 0x1f : n == 3 ? c & 0x0f : c & 0x07;
        bool ok = n > 1 && i + n <= s.size();
        for (size_t k = 1; ok && k < n; ++k) {
            auto cont = static_cast<unsigned char>(s[i + k]);
            ok = (cont & 0xc0) == 0x80;
            cp = (cp << 6) | (cont & 0x3f);
        }
        if (ok) {
            out += fmt::format("\\[u{:04X}]", cp);
            i += n;
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

// One escaped text line: a line that starts with a control character would
// be read as a request.
std::string textLine(std::string_view s) {
    std::string line = esc(util::trimRight(s, " \t"));
    if (!line.empty() && (line[0] == '.' || line[0] == '\'')) line.insert(0, "\\&");
    return line + "\n";
}

std::string bold(std::string_view s) { return "\\fB" + esc(s) + "\\fR"; }

std::vector<std::string_view> lines(std::string_view s) {
    std::vector<std::string_view> out;
    while (true) {
        auto nl = s.find('\n');
        out.push_back(s.substr(0, nl));
        if (nl == std::string_view::npos) return out;
        s.remove_prefix(nl + 1);
    }
}

bool indented(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// Help text as roff: paragraphs at empty lines; within one, plain lines are
// filled and runs of indented lines (tables, commands) are kept as typed.
std::string prose(std::string_view text) {
    std::string out;
    bool inParagraph = false, inBlock = false;
    for (std::string_view line : lines(util::trimRight(text, " \t\n\r"))) {
        bool blank = util::trimRight(line, " \t").empty();
        if (inBlock && (blank || !indented(line))) {
            out += ".fi\n.RE\n";
            inBlock = false;
        }
        if (blank) {
            inParagraph = false;
            continue;
        }
        if (!inParagraph) {
            out += ".PP\n";
            inParagraph = true;
        }
        if (indented(line)) {
            if (!inBlock) out += ".RS 2\n.nf\n";
            inBlock = true;
            out += textLine(line.substr(std::min(line.find_first_not_of(" \t"), size_t{2})));
        } else {
            out += textLine(line);
        }
    }
    if (inBlock) out += ".fi\n.RE\n";
    return out;
}

// A summary used as a sentence of its own (a short help has no full stop).
std::string sentence(std::string_view s) {
    std::string out(util::trimRight(s, " \t\n"));
    if (!out.empty() && out.back() != '.' && out.back() != '!' && out.back() != '?') out += '.';
    return out;
}

// A page name in running text: bold, and never hyphenated across lines, so
// that it can be read (and copied) whole.
std::string pageReference(const Command& c) { return "\\fB\\%" + esc(manPageName(c)) + "\\fR(1)"; }

std::string entries(const std::vector<ManEntry>& list) {
    std::string out;
    for (const auto& [term, meaning] : list) out += ".TP\n" + bold(term) + "\n" + textLine(meaning);
    return out;
}

std::string flagEntries(std::vector<Flag*> flags) {
    std::sort(flags.begin(), flags.end(), [](const Flag* a, const Flag* b) { return a->name < b->name; });
    std::string out;
    for (const Flag* f : flags) {
        std::string term = f->shorthand.empty() ? "" : bold("-" + f->shorthand) + ", ";
        term += bold("--" + f->name);
        if (std::string_view value = detail::flagValueName(*f); !value.empty()) term += " \\fI" + esc(value) + "\\fR";
        out += ".TP\n" + term + "\n" + textLine(detail::flagHelp(*f));
    }
    return out;
}

std::string synopsis(const Command& c) {
    const std::string path = c.commandPath();
    const std::string use = c.parent() ? c.parent()->commandPath() + " " + c.use : c.use;
    std::string out = ".SH SYNOPSIS\n" + bold(path) + esc(use.substr(path.size()));
    if (use.find("[flags]") == std::string::npos) out += " [flags]";
    out += "\n";
    if (!detail::visibleChildren(c).empty()) out += ".br\n" + bold(path) + " \\fIcommand\\fR [flags]\n";
    return out;
}

// Every visible command below c, depth first, children sorted by name.
void walk(const Command& c, std::vector<const Command*>& out) {
    for (const Command* child : detail::visibleChildren(c)) {
        out.push_back(child);
        walk(*child, out);
    }
}

std::string seeAlso(const Command& c) {
    std::vector<std::string> refs;
    if (c.parent()) refs.push_back(manPageName(*c.parent()));
    for (const Command* child : detail::visibleChildren(c)) refs.push_back(manPageName(*child));
    if (c.parent() && c.parent()->parent()) refs.insert(refs.begin(), manPageName(c.root()));
    if (refs.empty()) return "";
    // Names whole (no hyphen of the formatter's inside one) and the list
    // left-aligned, so that no name is split and no gap is stretched.
    std::string out = ".SH SEE ALSO\n.ad l\n";
    for (size_t i = 0; i < refs.size(); ++i) {
        out += ".BR \\%" + esc(refs[i]) + " (1)" + (i + 1 < refs.size() ? "," : "") + "\n";
    }
    return out;
}

std::string page(const Command& c, const ManualInfo& info) {
    const std::string name = manPageName(c);
    std::string title = name;
    for (char& ch : title) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string out = fmt::format(".TH \"{}\" 1 \"{}\" \"{}\" \"User Commands\"\n", esc(title), esc(info.date), esc(info.source));
    out += ".SH NAME\n" + esc(name) + " \\- " + textLine(c.shortHelp);
    out += synopsis(c);

    out += ".SH DESCRIPTION\n" + prose(c.longHelp.empty() ? sentence(c.shortHelp) : c.longHelp);
    if (info.details) out += prose(info.details(c));
    if (!detail::visibleChildren(c).empty()) {
        // The root's page lists every command, a group's page its own.
        std::vector<const Command*> listed;
        if (c.parent()) {
            for (const Command* child : detail::visibleChildren(c)) listed.push_back(child);
        } else {
            walk(c, listed);
        }
        out += ".SH COMMANDS\n";
        for (const Command* sub : listed) {
            out += ".TP\n" + bold(sub->commandPath().substr(c.commandPath().size() + 1)) + "\n" +
                   textLine(sentence(sub->shortHelp));
            out += ".br\nSee " + pageReference(*sub) + ".\n";
        }
    }

    // The persistent flags are global options on every page, the root's own
    // included, so that its page explains them for all commands.
    detail::FlagSet fs(c);
    std::vector<Flag*> local, global = fs.inherited();
    for (Flag* f : fs.own()) {
        bool persistent = std::any_of(c.persistentFlags.begin(), c.persistentFlags.end(),
                                      [f](const Flag& p) { return &p == f; });
        (persistent ? global : local).push_back(f);
    }
    if (!local.empty()) out += ".SH OPTIONS\n" + flagEntries(local);
    if (!global.empty()) out += ".SH GLOBAL OPTIONS\n" + flagEntries(global);

    if (!c.examples.empty()) {
        out += ".SH EXAMPLES\n.RS 2\n.nf\n";
        for (const auto& line : c.examples) out += textLine(util::trim(line, " "));
        out += ".fi\n.RE\n";
    }
    if (info.exitStatus) {
        if (auto codes = info.exitStatus(c); !codes.empty()) out += ".SH EXIT STATUS\n" + entries(codes);
    }
    if (!info.environment.empty()) out += ".SH ENVIRONMENT\n" + entries(info.environment);
    if (!info.files.empty()) out += ".SH FILES\n" + entries(info.files);
    out += seeAlso(c);
    return out;
}

}  // namespace

std::string manPageName(const Command& c) {
    std::string name = c.commandPath();
    for (char& ch : name)
        if (ch == ' ') ch = '-';
    return name;
}

std::vector<ManPage> manPages(const Command& root, const ManualInfo& info) {
    std::vector<const Command*> commands{&root};
    walk(root, commands);
    std::vector<ManPage> out;
    out.reserve(commands.size());
    for (const Command* c : commands) out.push_back({manPageName(*c), page(*c, info)});
    return out;
}

}  // namespace cli
