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

void encodeAnswer(const httplib::Request& req, httplib::Response& res) {
    if (res.body.empty()) return;  // none, or streamed by a content provider
    auto text = std::make_shared<std::string>(std::move(res.body));
    res.body.clear();
    // zlib counts in 32 bits: a body of 2 GiB or more (the platform sends
    // none) would go as it is.
    if (text->size() < (size_t{1} << 31) && acceptsGzip(req.get_header_value("Accept-Encoding"))) {
        if (auto packed = gzipFast(*text)) {
            *text = std::move(*packed);
            res.set_header("Content-Encoding", "gzip");
        }
    }
    res.set_header("Vary", "Accept-Encoding");
    const std::string type = res.get_header_value("Content-Type");
    res.headers.erase("Content-Type");  // the provider sets it again
    res.set_content_provider(text->size(), type.empty() ? "text/plain" : type.c_str(),
                             [text](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(text->data() + offset, std::min<size_t>(length, 1 << 16));
                             });
}

}  // namespace devserver
