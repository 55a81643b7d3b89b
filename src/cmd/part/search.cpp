// part search: the catalogue's matches for a query. Every failure keeps the
// command's usage text in front of the report; finding nothing is not a
// failure.
#include <string>
#include <vector>

#include "api/part.h"
#include "cmd/helpers.h"
#include "cmd/part/part.h"
#include "util/text.h"
#include "util/url.h"
#include "util/utf8.h"
#include "util/display.h"

namespace cmd::part {

namespace {

struct SearchOptions {
    bool json = false;
};

constexpr size_t kDescriptionWidth = 38;  // longest description shown whole
constexpr size_t kDescriptionKeep = 35;   // code points kept in front of "..."

// The first n code points of s (an invalid byte counts as one).
std::string_view firstRunes(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t count = 0; i < s.size() && count < n; ++count) i += util::nextRune(s, i).second;
    return s.substr(0, i);
}

std::string descriptionText(const std::optional<std::string>& d) {
    if (!d) return "";
    if (util::runeCount(*d) <= kDescriptionWidth) return *d;
    return std::string(firstRunes(*d, kDescriptionKeep)) + "...";
}

std::string partLine(const api::partSearchResult& p) {
    using util::displayText;
    return padRight(displayText(p.MPN), 20) + " " + padRight(displayText(p.Manufacturer), 24) + " " +
           padRight(displayText(descriptionText(p.Description)), 40) +
           " " + std::to_string(p.Available) + "\n";
}

// Exact matches, a rule when both groups have parts, inexact matches.
void printPartTable(std::ostream& out, const std::vector<api::partSearchResult>& exact,
                    const std::vector<api::partSearchResult>& inexact) {
    std::string text = padRight("MPN", 20) + " " + padRight("Manufacturer", 24) + " " + padRight("Description", 40) +
                       " Available\n";
    for (const auto& p : exact) text += partLine(p);
    if (!exact.empty() && !inexact.empty()) {
        for (int i = 0; i < 90; ++i) text += "\u2500";
        text += "\n";
    }
    for (const auto& p : inexact) text += partLine(p);
    out << text;
}

util::Status runPartSearch(Invocation& in, const SearchOptions& opts) {
    auto c = in.client();
    if (!c) return util::fail(c.error());

    const std::string& query = in.args.at(0);
    api::partSearchResponse resp;
    if (auto st = c->Get("/v1/parts?" + util::formEncode({{"q", {query}}}), resp); !st) return st;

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
