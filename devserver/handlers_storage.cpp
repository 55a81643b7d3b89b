// Uploads: the presigned URLs handed out for a project's files, and the
// storage PUTs that those URLs receive.
#include <atomic>

#include "handlers.h"
#include "storage.h"
#include "tokens.h"

namespace devserver {

void Server::Handlers::uploadUrls(Server& s, Call& c) {
    auto r = body<api::uploadUrlsRequest>(s, c);
    if (!r) return sendError(c.res, r.error());
    if (r->Workspace && !r->Workspace->empty()) {
        if (auto st = s.store_->RequireWorkspace(c.user, *r->Workspace); !st) return sendError(c.res, st.error());
    }
    api::uploadUrlsResponse out;
    static std::atomic<uint64_t> sessions{0};
    out.SessionID =
        hexEncode(hmacSha256(s.tokens_.DeriveKey("upload sessions"), fmt::format("{}:{}:{}", c.user, s.nowMs(), sessions++))).substr(0, 24);
    int64_t expires = s.nowMs() / 1000 + s.config_.uploadUrlTtlSeconds;
    for (size_t i = 0; i < r->Files.size(); ++i) {
        const auto& f = r->Files[i];
        if (f.Filename.empty()) return sendError(c.res, invalid(fmt::format("files[{}].filename is required", i)));
        if (f.Size < 0) return sendError(c.res, invalid(fmt::format("files[{}].size must not be negative", i)));
        if (static_cast<uint64_t>(f.Size) > s.config_.maxBodyBytes)
            return sendError(c.res, apiError(413, "PayloadTooLarge",
                                             fmt::format("file {:?} is larger than the upload limit of {} bytes", f.Filename, s.config_.maxBodyBytes)));
        std::string name = f.Filename;
        if (auto slash = name.find_last_of("/\\"); slash != std::string::npos) name = name.substr(slash + 1);
        if (name.empty()) name = "file";
        api::uploadUrlResponse slot;
        slot.Filename = name;
        slot.ObjectKey = fmt::format("uploads/{}/{}/{}", out.SessionID, i, safeKeySegment(name));
        std::string sig = s.urlSigner_.Sign("PUT", slot.ObjectKey, expires, kUploadContentType);
        slot.UploadURL = fmt::format("{}/storage/{}?expires={}&sig={}", s.baseURL(), slot.ObjectKey, expires, sig);
        slot.ValidTill = formatTime(expires * 1000);
        slot.Headers = {{"Content-Type", std::string(kUploadContentType)}};
        out.Uploads.push_back(std::move(slot));
    }
    sendJSON(c.res, 200, out);
}

bool Server::Handlers::checkStorage(Server& s, Call& c) {
    std::string key = storageKey(c.target.path);
    auto verdict = s.urlSigner_.Check(c.req.method, key, param(c.target.query, "expires"), param(c.target.query, "sig"),
                                      c.req.get_header_value("Content-Type"), s.nowMs() / 1000);
    if (verdict.ok()) return true;
    c.res.status = verdict.code == "InvalidObjectKey" ? 400 : 403;
    c.res.set_content(storageErrorDocument(verdict.code, verdict.message), "application/xml");
    return false;
}

void Server::Handlers::storagePut(Server& s, Call& c) {
    const auto& req = c.req;
    auto& res = c.res;
    if (!checkStorage(s, c)) return;
    std::string key = storageKey(c.target.path);
    auto n = contentLength(req);
    const uint64_t limit = s.config_.maxBodyBytes;
    auto writer = s.objects_->Begin(key, n && *n <= limit ? *n : 0);
    if (!writer) {
        res.status = 500;
        res.set_content(storageErrorDocument("InternalError", writer.error().text()), "application/xml");
        return;
    }
    uint64_t total = 0;
    bool tooBig = false;
    std::optional<util::Error> writeError;
    bool ok = true;
    c.bodyRead = true;
    if (c.reader) {
        ok = (*c.reader)([&](const char* data, size_t len) {
            total += len;
            if (total > limit) {
                tooBig = true;
                return false;
            }
            auto st = (*writer)->Append(data, len);
            if (!st) {
                writeError = st.error();
                return false;
            }
            return true;
        });
    } else if (!req.body.empty()) {
        total = req.body.size();
        if (total > limit) tooBig = true;
        else if (auto st = (*writer)->Append(req.body.data(), req.body.size()); !st) writeError = st.error();
    }
    if (tooBig) {
        res.status = 413;
        res.set_header("Connection", "close");
        res.set_content(storageErrorDocument("EntityTooLarge", fmt::format("The upload exceeds the limit of {} bytes.", limit)), "application/xml");
        return;
    }
    if (writeError) {
        res.status = 500;
        res.set_content(storageErrorDocument("InternalError", writeError->text()), "application/xml");
        return;
    }
    if (!ok) {
        res.status = 400;
        res.set_header("Connection", "close");
        res.set_content(storageErrorDocument("IncompleteBody", "The request body could not be read."), "application/xml");
        return;
    }
    if (auto st = (*writer)->Commit(); !st) {
        res.status = 500;
        res.set_content(storageErrorDocument("InternalError", st.error().text()), "application/xml");
        return;
    }
    res.status = 200;
}

}  // namespace devserver
