// The development platform in-process, for its tests: a server on a free
// loopback port in a thread of the test, spoken to over HTTP as the client
// speaks to it, with a clock the test sets.
#pragma once

#include <atomic>
#include <cctype>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "api/bom.h"
#include "api/error.h"
#include "api/project.h"
#include "json/record.h"
#include "server.h"

namespace testsupport::platform {

using devserver::Config;
using devserver::Server;

inline constexpr const char* kSecret = "test-secret";
inline constexpr int64_t kStartMs = 1'717'243'200'000;  // 2024-06-01T12:00:00Z

inline std::string sourcePath(const std::string& rel) { return fmt::format("{}/{}", TRELLISFAB_SOURCE_DIR, rel); }

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline std::string formEncode(std::string_view s) {
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

// A running server with a settable clock; stopped and joined on destruction.
class Running {
public:
    explicit Running(std::function<void(Config&)> adjust = {}) {
        Config c;
        c.host = "127.0.0.1";
        c.port = 0;
        c.tokenSecret = kSecret;
        c.seedPath = sourcePath("devserver/fixtures/seed.json");
        c.importSeconds = 0;
        c.clock = [this] { return now.load(); };
        c.log = &log_;
        if (adjust) adjust(c);
        auto s = Server::Open(c);
        if (!s) throw std::runtime_error(s.error().text());
        server = std::move(*s);
        thread_ = std::thread([this] { server->Run(); });
    }
    ~Running() { stop(); }
    void stop() {
        if (!thread_.joinable()) return;
        server->Stop();
        thread_.join();
    }
    // The request log; only complete once stopped.
    std::string log() {
        stop();
        return log_.str();
    }

    httplib::Client client() const {
        httplib::Client c("127.0.0.1", server->port());
        c.set_read_timeout(std::chrono::seconds(30));
        c.set_url_encode(false);  // paths are sent exactly as written
        return c;
    }
    std::string token(int64_t user = 101) const { return server->IssueToken(*server->store().User(user)); }

    std::atomic<int64_t> now{kStartMs};
    std::unique_ptr<Server> server;

private:
    std::ostringstream log_;
    std::thread thread_;
};

struct Reply {
    int status = 0;
    std::string body;
    httplib::Headers headers;
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
    api::apiErrorBody error() const {
        auto e = json::decode<api::apiErrorBody>(body);
        return e ? *e : api::apiErrorBody{};
    }
};

// Authenticated JSON calls as the client makes them.
class Api {
public:
    Api(const Running& r, std::string token) : cli_(r.client()), token_(std::move(token)) {}
    Reply get(const std::string& path) { return wrap(cli_.Get(path.c_str(), auth())); }
    Reply post(const std::string& path, const std::string& body) {
        return wrap(cli_.Post(path.c_str(), auth(), body, "application/json"));
    }
    Reply put(const std::string& path, const std::string& body) { return wrap(cli_.Put(path.c_str(), auth(), body, "application/json")); }
    Reply send(const std::string& method, const std::string& path, const std::string& body) {
        httplib::Request req;
        req.method = method;
        req.path = path;
        req.headers = auth();
        req.body = body;
        if (!body.empty()) req.set_header("Content-Type", "application/json");
        return wrap(cli_.send(req));
    }
    template <class T>
    T decode(const Reply& r) {
        auto v = json::decode<T>(r.body);
        EXPECT_TRUE(v.has_value()) << r.body;
        return v ? *v : T{};
    }

private:
    httplib::Headers auth() const { return token_.empty() ? httplib::Headers{} : httplib::Headers{{"Authorization", "Bearer " + token_}}; }
    static Reply wrap(const httplib::Result& r) {
        if (!r) {
            ADD_FAILURE() << "no answer: " << httplib::to_string(r.error());
            return {};
        }
        return Reply{r->status, r->body, r->headers};
    }
    httplib::Client cli_;
    std::string token_;
};

inline Reply putRaw(const Running& r, const std::string& url, const std::string& body, const std::string& contentType) {
    std::string prefix = r.server->baseURL();
    EXPECT_TRUE(url.starts_with(prefix)) << url;
    auto cli = r.client();
    auto res = cli.Put(url.substr(prefix.size()).c_str(), body, contentType.c_str());
    if (!res) {
        ADD_FAILURE() << "no answer";
        return {};
    }
    return Reply{res->status, res->body, res->headers};
}

// Uploads files through upload URLs and returns the creation file list.
inline std::vector<api::createProjectFile> upload(Running& r, Api& api, const std::vector<std::pair<std::string, std::string>>& files,
                                           std::optional<std::string> workspace = std::nullopt) {
    api::uploadUrlsRequest req;
    req.Workspace = workspace;
    for (const auto& [name, data] : files) req.Files.push_back({name, static_cast<int64_t>(data.size())});
    auto reply = api.post("/v1/projects/upload-urls", json::encode(req));
    EXPECT_EQ(reply.status, 200) << reply.body;
    auto slots = api.decode<api::uploadUrlsResponse>(reply);
    EXPECT_EQ(slots.Uploads.size(), files.size());
    std::vector<api::createProjectFile> out;
    for (size_t i = 0; i < slots.Uploads.size() && i < files.size(); ++i) {
        const auto& s = slots.Uploads[i];
        EXPECT_EQ(s.Headers, (std::vector<std::vector<std::string>>{{"Content-Type", "application/octet-stream"}}));
        auto put = putRaw(r, s.UploadURL, files[i].second, "application/octet-stream");
        EXPECT_EQ(put.status, 200) << put.body;
        out.push_back({s.ObjectKey, s.Filename});
    }
    return out;
}

inline std::vector<std::pair<std::string, std::string>> kicadProject() {
    std::vector<std::pair<std::string, std::string>> files;
    for (const char* name : {"board.kicad_pcb", "board.kicad_pro", "board.kicad_sch", "channel.kicad_sch"})
        files.emplace_back(name, readFile(sourcePath(std::string("tests/fixtures/kicad-project/") + name)));
    return files;
}

inline std::string createBody(const std::string& name, const std::string& workspace, const std::vector<api::createProjectFile>& files) {
    api::createProjectRequest req;
    req.Name = name;
    req.Workspace = workspace;
    req.Files = files;
    return json::encode(req);
}

inline const api::bomLineResponse* lineWithRef(const api::bomResponse& bom, const std::string& ref) {
    for (const auto& l : *bom.BomLines)
        for (const auto& r : *l.ReferenceDesignators)
            if (r == ref) return &l;
    return nullptr;
}

}  // namespace testsupport::platform
