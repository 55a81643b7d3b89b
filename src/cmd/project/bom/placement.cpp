#include "cmd/project/bom/placement.h"

#include <fmt/format.h>

#include "api/bom.h"
#include "cmd/helpers.h"
#include "util/url.h"
#include "util/display.h"

namespace cmd::project::bom {

util::Status runPlacementDnpMutation(Invocation& in, const std::string& bomLineArg, const std::string& ref, bool dnp,
                                     bool json) {
    // The number is checked before the credentials are read, so a typo is
    // reported even when logged out.
    auto lineID = TF_TRY(parseIntArg(bomLineArg, "bom-line-id"));

    auto c = TF_TRY(in.client());

    // The reference is one path segment: a "/" or "?" in it must not reach
    // another endpoint.
    const std::string path = fmt::format("/v1/bom/{}/placements/{}/dnp", lineID, util::escapePathSegment(ref));
    api::setPlacementDnpRequest req;
    req.DNP = dnp;
    api::setPlacementDnpResponse resp;
    TF_TRY(c.Put(path, req, resp));

    if (json) return writeJSON(in.env.out, resp);
    in.env.out << util::displayText(resp.Ref) << "  " << (resp.DNP ? "DNP" : "Fit") << '\n';
    return {};
}

}  // namespace cmd::project::bom
