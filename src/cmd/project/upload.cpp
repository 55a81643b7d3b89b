#include "cmd/project/upload.h"

#include <map>

#include <fmt/format.h>

#include "util/display.h"

namespace cmd::project {

namespace {

// Name-value pairs of a slot; inner lists of any other length are ignored,
// a later pair replaces an earlier one of the same name.
std::map<std::string, std::string> headerMap(const api::uploadUrlResponse& slot) {
    std::map<std::string, std::string> h;
    for (const auto& pair : slot.Headers) {
        if (pair.size() == 2) h[pair[0]] = pair[1];
    }
    return h;
}

}  // namespace

util::Result<std::vector<api::createProjectFile>> uploadFiles(Env& env, client::Client& c,
                                                              const std::vector<fileEntry>& files,
                                                              const std::optional<std::string>& workspace) {
    api::uploadUrlsRequest req;
    req.Workspace = workspace;
    req.Files.reserve(files.size());
    for (const auto& f : files) req.Files.push_back({f.name, static_cast<int64_t>(f.data.size())});

    api::uploadUrlsResponse resp;
    auto st = c.Post("/v1/projects/upload-urls", req, resp);
    if (!st) return util::fail(util::wrap("requesting upload URLs", st.error()));

    // Slots are matched to files by position: a slot without a file would
    // have no bytes to send, so such an answer is refused before anything
    // is uploaded.
    if (resp.Uploads.size() > files.size())
        return util::fail(util::errorf("requesting upload URLs: server returned {} upload slots for {} files",
                                       resp.Uploads.size(), files.size()));

    std::vector<api::createProjectFile> stored;
    stored.reserve(resp.Uploads.size());
    for (size_t i = 0; i < resp.Uploads.size(); ++i) {
        const auto& slot = resp.Uploads[i];
        const auto headers = headerMap(slot);
        const std::string_view bytes = files[i].data;

        util::Status put;
        for (int attempt = 1; attempt <= kUploadAttempts; ++attempt) {
            if (attempt > 1) {
                env.err << fmt::format("  retrying {} (attempt {}/{})...\n", util::displayText(slot.Filename), attempt, kUploadAttempts)
                        << std::flush;
                env.sleep(std::chrono::seconds(attempt - 1));
            }
            put = c.PutRaw(slot.UploadURL, bytes, headers);
            if (put) break;
        }
        if (!put) return util::fail(util::wrap(fmt::format("uploading {}", util::displayText(slot.Filename)), put.error()));

        env.err << fmt::format("  uploaded {}\n", util::displayText(slot.Filename)) << std::flush;
        stored.push_back(api::createProjectFile{slot.ObjectKey, slot.Filename});
    }
    return stored;
}

}  // namespace cmd::project
