// A project's BOM and the changes made to its lines.
#include "handlers.h"

namespace devserver {

void Server::Handlers::projectBom(Server& s, Call& c) {
    auto id = pathID(c.vars[0], "project");
    if (!id) return sendError(c.res, id.error());
    auto bom = s.store_->Bom(c.user, *id);
    if (!bom) return sendError(c.res, bom.error());
    sendLargeJSON(c.res, 200, *bom);
}

void Server::Handlers::setBomPart(Server& s, Call& c) {
    byIDWithBody<api::setBomPartRequest>(
        s, c, "BOM line", 200, [&](int64_t id, const api::setBomPartRequest& r) { return s.store_->SetBomPart(c.user, id, r.PartID); });
}

void Server::Handlers::setPlacementDnp(Server& s, Call& c) {
    byIDWithBody<api::setPlacementDnpRequest>(s, c, "BOM line", 200, [&](int64_t id, const api::setPlacementDnpRequest& r) {
        return s.store_->SetPlacementDnp(c.user, id, c.vars[1], r.DNP);
    });
}

}  // namespace devserver
