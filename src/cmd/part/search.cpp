// part search: the catalogue's matches for a query.
#include "cmd/part/part.h"

namespace cmd::part {

namespace {

struct SearchOptions {
    bool json = false;
};

util::Status runPartSearch(Invocation&, const SearchOptions&) { return util::fail("not implemented yet"); }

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
