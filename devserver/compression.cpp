#include "compression.h"

#include <zlib.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/text.h"

namespace devserver {

namespace {

// Parameters "; q=0", "; q=0.0", "; q=0.000": the coding is refused.
bool refused(const std::vector<std::string_view>& params) {
    for (size_t i = 1; i < params.size(); ++i) {
        std::string_view p = util::trim(params[i]);
        if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
        std::string_view v = p.substr(2);
        if (v.empty() || v[0] != '0') return false;
        v.remove_prefix(1);
        if (!v.empty() && v[0] == '.') v.remove_prefix(1);
        return std::all_of(v.begin(), v.end(), [](char c) { return c == '0'; });
    }
    return false;
}

// The body gzipped at level 1, or nullopt if zlib fails.
std::optional<std::string> gzipFast(const std::string& body) {
    z_stream z{};
    if (deflateInit2(&z, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
    std::string out(deflateBound(&z, static_cast<uLong>(body.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    z.avail_in = static_cast<uInt>(body.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

}  // namespace

bool acceptsGzip(std::string_view acceptEncoding) {
    for (std::string_view item : util::split(acceptEncoding, ',')) {
        const auto params = util::split(item, ';');
        const std::string coding = util::toLower(util::trim(params[0]));
        if ((coding == "gzip" || coding == "*") && !refused(params)) return true;
    }
    return false;
}

const std::string* Body::gzipped() const {
    std::call_once(once_, [this] {
        if (text_.size() < (size_t{1} << 31)) gzipped_ = gzipFast(text_);
    });
    return gzipped_ ? &*gzipped_ : nullptr;
}

void sendBody(const httplib::Request& req, httplib::Response& res, std::shared_ptr<const Body> body, const std::string& type) {
    const std::string* sent = &body->text();
    if (acceptsGzip(req.get_header_value("Accept-Encoding"))) {
        if (const std::string* packed = body->gzipped()) {
            sent = packed;
            res.set_header("Content-Encoding", "gzip");
        }
    }
    res.set_header("Vary", "Accept-Encoding");
    res.headers.erase("Content-Type");  // the provider sets it again
    // The whole rest in one write: the library's loop sends it to the socket
    // as fast as the socket takes it.
    res.set_content_provider(sent->size(), type.empty() ? "text/plain" : type.c_str(),
                             [body, sent](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(sent->data() + offset, length);
                             });
}

void encodeAnswer(const httplib::Request& req, httplib::Response& res) {
    if (res.body.empty()) return;  // none, or streamed by a content provider
    auto body = std::make_shared<const Body>(std::move(res.body));
    res.body.clear();
    sendBody(req, res, std::move(body), res.get_header_value("Content-Type"));
}

}  // namespace devserver
