// project bom set-part: chooses the part of one BOM line.
#include <fmt/format.h>

#include "api/bom.h"
#include "cmd/helpers.h"
#include "cmd/project/bom/bom.h"
#include "util/display.h"

namespace cmd::project::bom {

namespace {

struct SetPartOptions {
    bool json = false;
};

util::Status runBomSetPart(Invocation& in, const SetPartOptions& opts) {
    // Both numbers are checked before the credentials are read, the line
    // first, so only the first bad one is reported.
    auto lineID = TF_TRY(parseIntArg(in.args.at(0), "bom-line-id"));
    auto partID = TF_TRY(parseIntArg(in.args.at(1), "part-id"));

    auto c = TF_TRY(in.client());

    api::setBomPartRequest req;
    req.PartID = partID;
    api::setBomPartResponse resp;
    TF_TRY(c.Put(fmt::format("/v1/bom/{}/part", lineID), req, resp));

    if (opts.json) return writeJSON(in.env.out, resp);
    std::string part = resp.MPN;
    if (!resp.Manufacturer.empty()) part += " (" + resp.Manufacturer + ")";
    // The line id as the user gave it (parsed), not as the server echoed it.
    in.env.out << fmt::format("BOM {}  resolved  {}\n", lineID, util::displayText(part));
    return {};
}

}  // namespace

void addSetPart(cli::Command& group, Env& env) {
    declare<SetPartOptions>(group, env,
                            {.use = "set-part <bom-line-id> <part-id>",
                             .shortHelp = "Set the part for a BOM line",
                             .examples = {"  trellisfab project bom set-part 1003 5001",
                                          "  trellisfab project bom set-part 1003 5001 --json"},
                             .args = 2,
                             .usage = Usage::Never},
                            runBomSetPart, [](cli::Command& c, SetPartOptions& o) { c.addFlag(jsonFlag(&o.json)); });
}

}  // namespace cmd::project::bom
