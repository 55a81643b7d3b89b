// part search: the catalogue's matches for a query. Every failure keeps the
// command's usage text in front of the report; finding nothing is not a
// failure.
#include <string>
#include <vector>

#include "api/part.h"
#include "cmd/helpers.h"
#include "cmd/part/part.h"
#include "cmd/table.h"
#include "util/text.h"
#include "util/url.h"

namespace cmd::part {

namespace {

struct SearchOptions {
    bool json = false;
};

// Exact matches, a rule when both groups have parts, inexact matches. A
// description longer than 38 code points shows its first 35 and "...".
void printPartTable(std::ostream& out, const std::vector<api::partSearchResult>& exact,
                    const std::vector<api::partSearchResult>& inexact) {
    TableWriter table(out, {{.header = "MPN", .width = 20},
                            {.header = "Manufacturer", .width = 24},
                            {.header = "Description", .width = 40, .cut = Cut::CodePoints, .limit = 38},
                            {.header = "Available"}});
    auto row = [&table](const api::partSearchResult& p) {
        table.row({p.MPN, p.Manufacturer, p.Description ? std::string_view(*p.Description) : std::string_view(),
                   std::to_string(p.Available)});
    };
    table.header();
    for (const auto& p : exact) row(p);
    if (!exact.empty() && !inexact.empty()) {
        std::string rule;
        for (int i = 0; i < 90; ++i) rule += "\u2500";
        table.text(rule + "\n");
    }
    for (const auto& p : inexact) row(p);
    table.finish();
}

util::Status runPartSearch(Invocation& in, const SearchOptions& opts) {
    auto c = TF_TRY(in.client());

    const std::string& query = in.args.at(0);
    api::partSearchResponse resp;
    TF_TRY(c.Get("/v1/parts?" + util::formEncode({{"q", {query}}}), resp));

    if (opts.json) return writeJSON(in.env.out, resp);

    static const std::vector<api::partSearchResult> none;
    const auto& exact = resp.ExactMatches ? *resp.ExactMatches : none;
    const auto& inexact = resp.InexactMatches ? *resp.InexactMatches : none;
    if (exact.empty() && inexact.empty()) {
        in.env.err << "No parts found for " << util::quote(query) << "\n";
        return {};
    }
    printPartTable(in.env.out, exact, inexact);
    return {};
}

}  // namespace

void addSearch(cli::Command& group, Env& env) {
    declare<SearchOptions>(group, env,
                           {.use = "search <query>",
                            .shortHelp = "Search for parts by MPN or description",
                            .examples = {"  trellisfab part search \"LM358\"", "  trellisfab part search \"100nF 0402\"",
                                         "  trellisfab part search \"LM358\" --json"},
                            .args = 1},
                           runPartSearch, [](cli::Command& c, SearchOptions& o) { c.addFlag(jsonFlag(&o.json)); });
}

}  // namespace cmd::part
