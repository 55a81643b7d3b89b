// The part catalogue's search.
#include "handlers.h"

namespace devserver {

void Server::Handlers::searchParts(Server& s, Call& c) {
    sendJSON(c.res, 200, s.catalogue_.Search(param(c.target.query, "q").value_or("")));
}

}  // namespace devserver
