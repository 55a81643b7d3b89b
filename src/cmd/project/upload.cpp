#include "cmd/project/upload.h"

#include <map>

#include <fmt/format.h>

#include "cmd/helpers.h"
#include "cmd/project/import.h"
#include "cmd/table.h"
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

// Bytes in the largest binary unit that keeps the figure at or above 1, with
// one decimal: "512 B", "1.5 KiB", "128.0 MiB".
std::string formatBytes(double n) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (n < 1024) return fmt::format("{:.0f} B", n);
    size_t u = 0;
    n /= 1024;
    while (n >= 1024 && u + 1 < std::size(kUnits)) {
        n /= 1024;
        ++u;
    }
    return fmt::format("{:.1f} {}", n, kUnits[u]);
}

// Longer names are cut so that the line fits a usual terminal: a line that
// wraps cannot be rewritten in place.
constexpr size_t kProgressNameRunes = 40;

// The live line of one file on a terminal, redrawn in place while its bytes
// go out and replaced by the "uploaded" line at the end.
class ProgressLine {
public:
    ProgressLine(Env& env, std::string_view name, uint64_t size) : env_(env), name_(name), size_(size) {}

    // A new attempt: the clock starts again at 0 bytes.
    void start() {
        start_ = env_.now();
        shown_ = start_;
        draw(0, std::chrono::nanoseconds::zero());
    }
    // At most one redraw per kRedrawEvery, and always the last byte.
    void update(uint64_t sent) {
        if (sent == drawn_) return;
        const auto now = env_.now();
        if (now - shown_ < kRedrawEvery && sent < size_) return;
        shown_ = now;
        draw(sent, now - start_);
    }
    void clear() { env_.err << "\r\33[K" << std::flush; }

private:
    static constexpr auto kRedrawEvery = std::chrono::milliseconds(100);

    void draw(uint64_t sent, std::chrono::nanoseconds elapsed) {
        drawn_ = sent;
        env_.err << "\r\33[K" << uploadProgressText(name_, sent, size_, elapsed) << std::flush;
    }

    Env& env_;
    std::string_view name_;
    uint64_t size_;
    uint64_t drawn_ = 0;
    Clock::time_point start_{}, shown_{};
};

}  // namespace

std::string uploadProgressText(std::string_view name, uint64_t sent, uint64_t size, std::chrono::nanoseconds elapsed) {
    // Cut as shown, escapes included: the escapes take room on the line too.
    const std::string escaped = util::displayText(name);
    std::string buf;
    const std::string_view shown = cutText(escaped, kProgressNameRunes, Cut::CodePoints, buf);
    std::string line = fmt::format("  uploading {}  {} / {}", shown, formatBytes(static_cast<double>(sent)),
                                   formatBytes(static_cast<double>(size)));
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (seconds > 0 && sent > 0) line += fmt::format("  {}/s", formatBytes(static_cast<double>(sent) / seconds));
    return line;
}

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

        // The live line only on a terminal: a pipe or a log file gets the
        // plain lines alone.
        std::optional<ProgressLine> live;
        client::Client::UploadProgress onProgress;
        if (env.stderrIsTTY()) {
            live.emplace(env, slot.Filename, bytes.size());
            onProgress = [&live](uint64_t sent) { live->update(sent); };
        }

        util::Status put;
        for (int attempt = 1; attempt <= kUploadAttempts; ++attempt) {
            if (attempt > 1) {
                if (live) live->clear();
                env.err << fmt::format("  retrying {} (attempt {}/{})...\n", util::displayText(slot.Filename), attempt, kUploadAttempts)
                        << std::flush;
                env.sleep(std::chrono::seconds(attempt - 1));
            }
            // A file cut short while it is mapped reads as zeros past its
            // new end: what was sent then is not the file, and a storage
            // that accepted it must not count as stored.
            if (put = files[i].data.unchanged(); !put) break;
            if (live) live->start();
            put = c.PutRaw(slot.UploadURL, bytes, headers, onProgress);
            if (auto same = files[i].data.unchanged(); !same) {
                put = same;
                break;
            }
            if (put) break;
        }
        if (live) live->clear();
        if (!put) return util::fail(util::wrap(fmt::format("uploading {}", util::displayText(slot.Filename)), put.error()));

        env.err << fmt::format("  uploaded {}\n", util::displayText(slot.Filename)) << std::flush;
        stored.push_back(api::createProjectFile{slot.ObjectKey, slot.Filename});
    }
    return stored;
}

namespace {

struct dryRunFile {
    std::string Path;
    std::string Name;
    int64_t Size = 0;
    std::string Reason;
    static constexpr auto jsonFields() {
        using T = dryRunFile;
        return std::tuple{json::field("path", &T::Path), json::field("name", &T::Name), json::field("size", &T::Size),
                          json::field("reason", &T::Reason)};
    }
};

struct dryRunResult {
    std::vector<dryRunFile> Files;
    std::vector<std::string> Skipped;
    std::vector<std::string> OtherDesigns;
    static constexpr auto jsonFields() {
        using T = dryRunResult;
        return std::tuple{json::field("files", &T::Files), json::field("skipped", &T::Skipped),
                          json::field("otherDesigns", &T::OtherDesigns)};
    }
};

util::Result<Collection> collectForUpload(Env& env, const std::string& path, const std::string& design) {
    auto got = collectDesign(path, design, env.err);
    if (!got) return util::fail(util::wrap("reading files", got.error()));
    for (const auto& f : got->files)
        if (auto st = f.data.unchanged(); !st) return util::fail(util::wrap("reading files", st.error()));
    if (got->files.empty()) return util::fail(util::errorf("no EDA files found at {}", util::displayText(path)));
    return got;
}

}  // namespace

util::Status dryRunUpload(Env& env, const std::string& path, const std::string& design, bool json) {
    auto got = collectForUpload(env, path, design);
    if (!got) return util::fail(got.error());
    dryRunResult result;
    for (const auto& f : got->files)
        result.Files.push_back({f.path, f.name, static_cast<int64_t>(f.data.size()), f.reason});
    result.Skipped = got->skipped;
    result.OtherDesigns = got->otherDesigns;
    if (json) return writeJSON(env.out, result);

    env.out << fmt::format("Would upload {} file(s):\n", result.Files.size());
    TableWriter table(env.out, {{.header = "File", .fitCap = 80, .gap = "  "},
                                {.header = "Size", .width = 10, .align = Align::Right, .gap = "  "},
                                {.header = "Reason", .gap = "  "}});
    std::vector<std::string> sizes;
    for (const auto& f : result.Files) sizes.push_back(std::to_string(f.Size));
    for (size_t i = 0; i < result.Files.size(); ++i) table.fit({result.Files[i].Path, sizes[i], result.Files[i].Reason});
    table.header();
    for (size_t i = 0; i < result.Files.size(); ++i) table.row({result.Files[i].Path, sizes[i], result.Files[i].Reason});
    table.finish();
    auto list = [](const std::vector<std::string>& names) {
        std::string out;
        for (const auto& n : names) out += (out.empty() ? "" : ", ") + util::displayText(n);
        return out;
    };
    if (!result.OtherDesigns.empty())
        env.out << fmt::format("Left out, of other designs: {}\n", list(result.OtherDesigns));
    if (!result.Skipped.empty()) env.out << fmt::format("Skipped: {}\n", list(result.Skipped));
    env.out << "Nothing was sent (dry run).\n" << std::flush;
    return {};
}

util::Status uploadThenCreate(Env& env, client::Client& c, const std::string& path, const std::string& design,
                              const std::optional<std::string>& workspace,
                              const std::function<std::string(size_t count)>& announce, const CreateFromStored& create,
                              bool wait, bool json) {
    auto collected = collectForUpload(env, path, design);
    if (!collected) return util::fail(collected.error());
    auto files = &collected->files;

    env.err << announce(files->size()) << std::flush;
    auto stored = uploadFiles(env, c, *files, workspace);
    if (!stored) return util::fail(stored.error());
    // The file contents are no longer needed once they are stored; the
    // import may be followed for minutes.
    files->clear();
    files->shrink_to_fit();

    auto resp = create(std::move(*stored));
    if (!resp) return util::fail(resp.error());
    return followImport(env, c, *resp, wait, json);
}

}  // namespace cmd::project
