// The release of the client that `trellisfab update` downloads: the
// executable and its checksum list.
#include "handlers.h"
#include "release.h"

namespace devserver {

namespace {

void releaseUnreadable(httplib::Response& res, const util::Error& err) {
    res.status = 500;
    res.set_content(fmt::format("the release cannot be read: {}\n", err.text()), "text/plain; charset=utf-8");
}

}  // namespace

void Server::Handlers::releaseExecutable(Server& s, Call& c) {
    if (!s.release_) return releaseMissing(s, c);
    auto release = s.release_->Current();
    if (!release) return releaseUnreadable(c.res, release.error());
    // The snapshot stays alive while its bytes are sent, even if the file
    // changes meanwhile.
    std::shared_ptr<const Release> snapshot = *release;
    c.res.set_content_provider(snapshot->binary.size(), "application/octet-stream",
                               [snapshot](size_t offset, size_t length, httplib::DataSink& sink) {
                                   return sink.write(snapshot->binary.data() + offset, std::min<size_t>(length, 1 << 16));
                               });
}

void Server::Handlers::releaseSums(Server& s, Call& c) {
    if (!s.release_) return releaseMissing(s, c);
    auto release = s.release_->Current();
    if (!release) return releaseUnreadable(c.res, release.error());
    c.res.set_content((*release)->sums, "text/plain; charset=utf-8");
}

void Server::Handlers::releaseMissing(Server&, Call& c) {
    c.res.status = 404;
    c.res.set_content("not found\n", "text/plain");
}

}  // namespace devserver
