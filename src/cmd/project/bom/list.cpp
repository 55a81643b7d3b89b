// project bom list: the BOM lines of a project's latest revision.
#include <algorithm>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "api/bom.h"
#include "cmd/helpers.h"
#include "cmd/project/bom/bom.h"
#include "cmd/project/lookup.h"
#include "util/display.h"
#include "util/utf8.h"

namespace cmd::project::bom {

namespace {

struct ListOptions {
    std::string workspace;
    bool json = false;
    bool csv = false;
};

constexpr size_t kPartWidthCap = 40;
constexpr size_t kFootprintWidthCap = 25;

// One table row. The texts point into the decoded lines, which outlive the
// table; only the match text is built.
struct row {
    std::string_view part;
    std::string_view footprint;
    std::string match;
    int64_t qty = 0;
};

std::string_view orEmpty(const std::optional<std::string>& s) { return s ? std::string_view(*s) : std::string_view(); }

// The value, or the description when there is no value.
std::string_view partOf(const api::bomLineResponse& l) {
    return l.Value && !l.Value->empty() ? std::string_view(*l.Value) : orEmpty(l.Description);
}

row makeRow(const api::bomLineResponse& l) {
    row r;
    r.part = partOf(l);
    r.footprint = orEmpty(l.Footprint);
    if (l.Status == "resolved") {
        r.match = orEmpty(l.ResolvedPartMpn);
        if (l.ResolvedManufacturer && !l.ResolvedManufacturer->empty()) {
            r.match += " (";
            r.match += *l.ResolvedManufacturer;
            r.match += ')';
        }
    } else {
        r.match = "-";
    }
    r.qty = l.ReferenceDesignators ? static_cast<int64_t>(l.ReferenceDesignators->size()) : 0;
    return r;
}

// Appends s padded with blanks on the right to width code points.
void appendPadded(std::string& out, std::string_view s, size_t width) {
    const size_t start = out.size();
    util::appendDisplayText(out, s);
    if (width == 0) return;
    if (size_t n = util::runeCount(std::string_view(out).substr(start)); n < width) out.append(width - n, ' ');
}

// The fields of one line, already cut, padded and separated.
void appendLine(std::string& out, std::string_view part, std::string_view footprint, std::string_view qty,
                std::string_view match, size_t partWidth, size_t footprintWidth) {
    appendPadded(out, part, partWidth);
    out += "  ";
    appendPadded(out, footprint, footprintWidth);
    out += "  ";
    if (size_t n = util::runeCount(qty); n < 3) out.append(3 - n, ' ');
    out.append(qty);
    out += "  ";
    util::appendDisplayText(out, match);
    out += '\n';
}

// s, or its first width-3 bytes and "..." when it is longer than width
// bytes. The cut counts bytes and may split a character (padding then
// counts each stray byte as one). A text is only ever longer than its
// column when the column is at its cap, so width-3 never underflows.
std::string_view cutToWidth(std::string_view s, size_t width, std::string& buf) {
    if (s.size() <= width) return s;
    buf.assign(s.substr(0, width - 3));
    buf += "...";
    return buf;
}

// The summary line as the server counted it, then the table with the part
// and footprint columns as wide as their longest entry in bytes (capped).
// Rows are built on the way out and written in blocks, so a BOM of 100,000
// lines costs no second copy of itself.
void printBomTable(std::ostream& os, const std::vector<api::bomLineResponse>& lines, const api::bomSummary& summary) {
    size_t partWidth = 0, footprintWidth = 0;
    for (const auto& l : lines) {
        partWidth = std::max(partWidth, std::min(partOf(l).size(), kPartWidthCap));
        footprintWidth = std::max(footprintWidth, std::min(orEmpty(l.Footprint).size(), kFootprintWidthCap));
    }

    constexpr size_t kBlock = 1 << 16;
    std::string out = fmt::format("BOM: {} lines ({} resolved, {} unresolved, {} errored)\n\n", summary.Total,
                                  summary.Resolved, summary.Unresolved, summary.Errored);
    out.reserve(2 * kBlock);
    appendLine(out, "Part", "Footprint", "Qty", "Match", partWidth, footprintWidth);
    char qty[24];
    std::string partBuf, footprintBuf;
    for (const auto& l : lines) {
        const row r = makeRow(l);
        auto end = fmt::format_to(qty, "{}", r.qty);
        appendLine(out, cutToWidth(r.part, partWidth, partBuf), cutToWidth(r.footprint, footprintWidth, footprintBuf),
                   std::string_view(qty, static_cast<size_t>(end - qty)), r.match, partWidth, footprintWidth);
        if (out.size() >= kBlock) {
            os.write(out.data(), static_cast<std::streamsize>(out.size()));
            out.clear();
        }
    }
    os.write(out.data(), static_cast<std::streamsize>(out.size()));
}

// One CSV field: quoted when it holds a comma, a quote or a line break, with
// its quotes doubled. The bytes are the server's, unchanged: a CSV file is
// data for a spreadsheet or an assembly house, like the --json output, so
// control characters are not made visible as they are in the table.
void appendCSVField(std::string& out, std::string_view s) {
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(s);
        return;
    }
    out += '"';
    for (char c : s) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void appendCSVRow(std::string& out, std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (std::string_view f : fields) {
        if (!first) out += ',';
        first = false;
        appendCSVField(out, f);
    }
    out += "\r\n";
}

// The BOM as CSV (RFC 4180: a header row, CRLF line ends): one row per BOM
// line with every field of the line, references joined by commas. Null
// texts are empty fields; the chosen part's fields are empty unless the line
// is resolved. Written in blocks like the table.
void printBomCSV(std::ostream& os, const std::vector<api::bomLineResponse>& lines) {
    constexpr size_t kBlock = 1 << 16;
    std::string out;
    out.reserve(2 * kBlock);
    appendCSVRow(out, {"References", "Quantity", "Value", "Footprint", "MPN", "Manufacturer", "Description",
                       "Part Description", "Status", "Line ID"});
    std::string refs;
    char qty[24], id[24];
    for (const auto& l : lines) {
        refs.clear();
        size_t n = 0;
        if (l.ReferenceDesignators) {
            for (const auto& r : *l.ReferenceDesignators) {
                if (n++ != 0) refs += ',';
                refs += r;
            }
        }
        auto qtyEnd = fmt::format_to(qty, "{}", n);
        auto idEnd = fmt::format_to(id, "{}", l.ID);
        // As in the table, a chosen part counts only on a resolved line: an
        // assembly house must not source the part of an open match.
        const bool resolved = l.Status == "resolved";
        const std::optional<std::string> none;
        appendCSVRow(out, {refs, std::string_view(qty, static_cast<size_t>(qtyEnd - qty)), orEmpty(l.Value),
                           orEmpty(l.Footprint), orEmpty(resolved ? l.ResolvedPartMpn : none),
                           orEmpty(resolved ? l.ResolvedManufacturer : none), orEmpty(l.Description),
                           orEmpty(resolved ? l.ResolvedPartDescription : none), l.Status,
                           std::string_view(id, static_cast<size_t>(idEnd - id))});
        if (out.size() >= kBlock) {
            os.write(out.data(), static_cast<std::streamsize>(out.size()));
            out.clear();
        }
    }
    os.write(out.data(), static_cast<std::streamsize>(out.size()));
}

util::Status runBomList(Invocation& in, const ListOptions& opts) {
    if (opts.json && opts.csv) return util::fail("--csv and --json cannot be used together");

    auto c = in.client();
    if (!c) return util::fail(c.error());

    auto id = resolveProjectID(in, *c, in.args.at(0), opts.workspace);
    if (!id) return util::fail(id.error());

    api::bomResponse bom;
    if (auto st = c->Get(projectPath(*id, "/bom"), bom); !st) return st;

    if (opts.json) return writeJSON(in.env.out, bom);

    static const std::vector<api::bomLineResponse> kNoLines;
    if (opts.csv) {
        printBomCSV(in.env.out, bom.BomLines ? *bom.BomLines : kNoLines);
        in.env.out.flush();
        return {};
    }
    printBomTable(in.env.out, bom.BomLines ? *bom.BomLines : kNoLines, bom.Summary);
    in.env.out.flush();
    return {};
}

}  // namespace

void addList(cli::Command& group, Env& env) {
    declare<ListOptions>(group, env,
                         {.use = "list <project>",
                          .shortHelp = "List BOM lines for a project",
                          .longHelp = "List BOM lines for a project. Accepts a numeric project ID or project name.",
                          .examples = {"  trellisfab project bom list my-board --workspace my-team",
                                       "  trellisfab project bom list 42 --json"},
                          .args = 1},
                         runBomList, [](cli::Command& c, ListOptions& o) {
                             c.addFlag(workspaceFlag(&o.workspace, kForNameResolution));
                             c.addFlag(jsonFlag(&o.json, "Output full BOM detail as JSON"));
                             c.addFlag(cli::switchFlag("csv", "", &o.csv, "Output BOM lines as CSV (RFC 4180)"));
                         });
}

}  // namespace cmd::project::bom
