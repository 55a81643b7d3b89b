// project bom list: the BOM lines of a project's latest revision.
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "api/bom.h"
#include "cmd/csv.h"
#include "cmd/helpers.h"
#include "cmd/project/bom/bom.h"
#include "cmd/project/lookup.h"
#include "cmd/table.h"

namespace cmd::project::bom {

namespace {

struct ListOptions {
    std::string workspace;
    bool json = false;
    bool csv = false;
};

constexpr size_t kPartWidthCap = 40;
constexpr size_t kFootprintWidthCap = 25;
constexpr size_t kAhead = 8;  // lines

std::string_view orEmpty(const std::optional<json::Text>& s) { return s ? s->view() : std::string_view(); }

// The value, or the description when there is no value.
std::string_view partOf(const api::bomLineResponse& l) {
    return l.Value && !l.Value->empty() ? std::string_view(*l.Value) : orEmpty(l.Description);
}

// The match column: the chosen part and its maker on a resolved line, else
// "-". Written into one buffer that every row reuses.
std::string_view matchText(const api::bomLineResponse& l, std::string& buf) {
    if (l.Status != "resolved") return "-";
    const std::string_view mpn = orEmpty(l.ResolvedPartMpn);
    if (!l.ResolvedManufacturer || l.ResolvedManufacturer->empty()) return mpn;
    buf.assign(mpn);
    buf += " (";
    buf += l.ResolvedManufacturer->view();
    buf += ')';
    return buf;
}

// The summary line as the server counted it, then the table with the part
// and footprint columns as wide as their longest entry in bytes (capped). A
// longer text keeps the whole characters that fit in the cap less 3 bytes,
// then "...": half a character would put invalid UTF-8 on the terminal and
// into files.
// Rows are built on the way out, so a BOM of 100,000 lines costs no second
// copy of itself.
void printBomTable(std::ostream& os, const std::vector<api::bomLineResponse>& lines, const api::bomSummary& summary) {
    TableWriter table(os, {{.header = "Part", .cut = Cut::Bytes, .fitCap = kPartWidthCap},
                           {.header = "Footprint", .cut = Cut::Bytes, .fitCap = kFootprintWidthCap, .gap = "  "},
                           {.header = "Qty", .width = 3, .align = Align::Right, .gap = "  "},
                           {.header = "Match", .gap = "  "}});
    for (const auto& l : lines) table.fit({partOf(l), orEmpty(l.Footprint)});

    table.text(fmt::format("BOM: {} lines ({} resolved, {} unresolved, {} errored)\n\n", summary.Total,
                           summary.Resolved, summary.Unresolved, summary.Errored));
    table.header();
    char qty[24];
    std::string match;
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto& l = lines[i];
        // The texts are views of the answer, which is long out of the cache
        // by now: ask for a later line's bytes before they are needed.
        if (i + kAhead < lines.size()) {
            const auto& next = lines[i + kAhead];
            __builtin_prefetch(next.Status.data());
            if (next.Footprint) __builtin_prefetch(next.Footprint->data());
            if (next.Value) __builtin_prefetch(next.Value->data());
        }
        const size_t n = l.ReferenceDesignators ? l.ReferenceDesignators->size() : 0;
        auto end = fmt::format_to(qty, "{}", n);
        table.row({partOf(l), orEmpty(l.Footprint), std::string_view(qty, static_cast<size_t>(end - qty)),
                   matchText(l, match)});
    }
    table.finish();
}

// The BOM as CSV: one row per BOM line with every field of the line,
// references joined by commas. Null texts are empty fields; the chosen
// part's fields are empty unless the line is resolved.
void printBomCSV(std::ostream& os, const std::vector<api::bomLineResponse>& lines) {
    CSVWriter csv(os);
    csv.row({"References", "Quantity", "Value", "Footprint", "MPN", "Manufacturer", "Description", "Part Description",
             "Status", "Line ID"});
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
        const std::optional<json::Text> none;
        csv.row({refs, std::string_view(qty, static_cast<size_t>(qtyEnd - qty)), orEmpty(l.Value), orEmpty(l.Footprint),
                 orEmpty(resolved ? l.ResolvedPartMpn : none), orEmpty(resolved ? l.ResolvedManufacturer : none),
                 orEmpty(l.Description), orEmpty(resolved ? l.ResolvedPartDescription : none), l.Status,
                 std::string_view(id, static_cast<size_t>(idEnd - id))});
    }
    csv.finish();
}

util::Status runBomList(Invocation& in, const ListOptions& opts) {
    // --jq turns --json on, so it is named when it was the one given.
    if (opts.csv && in.filtered) return util::fail("--jq and --csv cannot be used together");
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
        return {};
    }
    printBomTable(in.env.out, bom.BomLines ? *bom.BomLines : kNoLines, bom.Summary);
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
