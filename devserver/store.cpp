#include "store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <fcntl.h>
#include <unistd.h>

#include "importer.h"

#include "util/os_error.h"
#include "util/text.h"

namespace devserver {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStateFile = "state.json";

bool validProjectName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

util::Result<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return util::fail(util::errorf("reading {}: {}", path, util::osErrorText(errno)));
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return util::fail(util::errorf("reading {}: read error", path));
    return ss.str();
}

// Writes path atomically: a temporary file beside it, flushed to storage,
// renamed over the old file, then the folder flushed.
util::Status writeFileAtomic(const std::string& path, const std::string& content) {
    std::string temp = path + ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return util::fail(util::errorf("creating {}: {}", temp, util::osErrorText(errno)));
    const char* p = content.data();
    size_t left = content.size();
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return util::fail(util::errorf("writing {}: {}", temp, util::osErrorText(err)));
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return util::fail(util::errorf("flushing {}: {}", temp, util::osErrorText(err)));
    }
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        return util::fail(util::errorf("closing {}: {}", temp, util::osErrorText(errno)));
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return util::fail(util::errorf("renaming {} to {}: {}", temp, path, util::osErrorText(err)));
    }
    std::string dir = fs::path(path).parent_path().string();
    if (dir.empty()) dir = ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

std::string lastSegment(std::string_view key) {
    auto slash = key.find_last_of('/');
    return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

}  // namespace

util::Error apiError(int status, std::string code, std::string message) {
    return util::make<ApiError>(status, std::move(code), std::move(message));
}

std::string formatTime(int64_t ms) {
    std::time_t secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                       tm.tm_sec);
}

// ---------------------------------------------------------------- opening

util::Result<std::unique_ptr<Store>> Store::Open(StoreOptions options, ObjectStore& objects, const Catalogue& catalogue) {
    if (!options.clock) {
        options.clock = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
        };
    }
    std::unique_ptr<Store> store(new Store(std::move(options), objects, catalogue));
    const auto& opts = store->options_;

    std::string source = opts.seedPath;
    bool fromSaved = false;
    if (!opts.dataDir.empty()) {
        std::error_code ec;
        fs::create_directories(opts.dataDir, ec);
        if (ec) return util::fail(util::errorf("creating {}: {}", opts.dataDir, ec.message()));
        std::string saved = opts.dataDir + "/" + kStateFile;
        if (fs::exists(saved, ec)) {
            source = saved;
            fromSaved = true;
        }
    }
    std::string text;
    if (!source.empty()) {
        auto read = readFile(source);
        if (!read) return util::fail(read.error());
        text = std::move(*read);
    } else if (!opts.seedText.empty()) {
        source = "the built-in seed";
        text = std::string(opts.seedText);
    } else {
        return util::fail("no seed given");
    }
    auto state = json::decodeStrict<StateRecord>(text);
    if (!state) return util::fail(util::wrap(fmt::format("loading {}", source), state.error()));
    store->state_ = std::move(*state);
    if (auto st = store->prepare(); !st) return util::fail(util::wrap(fmt::format("loading {}", source), st.error()));
    if (!opts.dataDir.empty() && !fromSaved) {
        if (auto st = store->save(); !st) return util::fail(st.error());
    }
    return store;
}

util::Status Store::prepare() {
    if (state_.Users.empty()) return util::fail("no users");
    std::set<int64_t> users;
    for (const auto& u : state_.Users)
        if (!users.insert(u.ID).second) return util::fail(util::errorf("duplicate user id {}", u.ID));
    if (state_.DefaultUser == 0) state_.DefaultUser = state_.Users.front().ID;
    if (!users.count(state_.DefaultUser)) return util::fail(util::errorf("default user {} is not a user", state_.DefaultUser));

    std::set<std::string> slugs;
    std::set<int64_t> wsIds, projectIds, revisionIds, lineIds, orderIds, issueIds;
    auto unique = [](std::set<int64_t>& seen, int64_t id, const char* what) -> util::Status {
        if (id <= 0) return util::fail(util::errorf("{} id {} is not positive", what, id));
        if (!seen.insert(id).second) return util::fail(util::errorf("duplicate {} id {}", what, id));
        return {};
    };
    for (auto& ws : state_.Workspaces) {
        if (ws.Slug.empty() || !slugs.insert(ws.Slug).second) return util::fail(util::errorf("missing or duplicate workspace slug {:?}", ws.Slug));
        if (auto st = unique(wsIds, ws.ID, "workspace"); !st) return st;
        for (int64_t m : ws.Members)
            if (!users.count(m)) return util::fail(util::errorf("workspace {:?}: member {} is not a user", ws.Slug, m));
        for (auto& p : ws.Projects) {
            if (auto st = unique(projectIds, p.ID, "project"); !st) return st;
            std::sort(p.Revisions.begin(), p.Revisions.end(), [](const auto& a, const auto& b) { return a.Number < b.Number; });
            for (auto& r : p.Revisions) {
                if (auto st = unique(revisionIds, r.ID, "revision"); !st) return st;
                if (!r.ImportedAt && (!r.EdaError || r.EdaError->empty()) && r.ReadyAtMs == 0) r.ImportedAt = r.CreatedAt;
                for (auto& l : r.BomLines) {
                    if (auto st = unique(lineIds, l.ID, "BOM line"); !st) return st;
                    resolveLine(l);
                }
            }
        }
        for (const auto& o : ws.Orders)
            if (auto st = unique(orderIds, o.ID, "order"); !st) return st;
        for (const auto& i : ws.Issues)
            if (auto st = unique(issueIds, i.ID, "issue"); !st) return st;
    }
    auto next = [](const std::set<int64_t>& ids, int64_t floor) { return std::max(floor, ids.empty() ? floor : *ids.rbegin() + 1); };
    nextProject_ = next(projectIds, 1);
    nextRevision_ = next(revisionIds, 1);
    nextLine_ = next(lineIds, 1);
    nextIssue_ = next(issueIds, 1);
    return {};
}

void Store::resolveLine(BomLineRecord& line) const {
    if (line.PartID || line.PartMpn) {
        const Part* part = line.PartID ? catalogue_.byId(*line.PartID) : catalogue_.byMpn(*line.PartMpn);
        if (part) {
            line.PartID = part->id;
            line.PartMpn = part->mpn;
            if (!line.PartManufacturer) line.PartManufacturer = part->manufacturer;
            if (!line.PartDescription) line.PartDescription = part->description;
        }
        if (line.Status.empty()) line.Status = "resolved";
        return;
    }
    if (!line.Status.empty()) return;
    std::string value(util::trim(line.Value.value_or("")));
    if (value.empty() || value == "~") {
        line.Status = "error";
        return;
    }
    std::string firstRef = line.Placements.empty() ? std::string() : line.Placements.front().Ref;
    const Part* part = catalogue_.Match(value, line.Footprint.value_or(""), firstRef);
    if (!part) {
        line.Status = "unresolved";
        return;
    }
    line.Status = "resolved";
    line.PartID = part->id;
    line.PartMpn = part->mpn;
    line.PartManufacturer = part->manufacturer;
    line.PartDescription = part->description;
}

util::Status Store::save() const {
    if (options_.dataDir.empty()) return {};
    auto st = writeFileAtomic(options_.dataDir + "/" + kStateFile, json::encodeIndent(state_) + "\n");
    if (!st) return util::fail(util::wrap("saving state", st.error()));
    return {};
}

int64_t Store::now() const { return options_.clock(); }

// ---------------------------------------------------------------- lookups

std::optional<UserRecord> Store::User(int64_t id) const {
    std::lock_guard lock(mu_);
    for (const auto& u : state_.Users)
        if (u.ID == id) return u;
    return std::nullopt;
}

UserRecord Store::DefaultUser() const {
    std::lock_guard lock(mu_);
    for (const auto& u : state_.Users)
        if (u.ID == state_.DefaultUser) return u;
    return state_.Users.front();
}

const WorkspaceRecord* Store::memberWorkspace(int64_t user, const std::string& slug) const {
    for (const auto& ws : state_.Workspaces)
        if (ws.Slug == slug && std::count(ws.Members.begin(), ws.Members.end(), user)) return &ws;
    return nullptr;
}

WorkspaceRecord* Store::memberWorkspace(int64_t user, const std::string& slug) {
    return const_cast<WorkspaceRecord*>(static_cast<const Store*>(this)->memberWorkspace(user, slug));
}

util::Result<Store::ProjectRef> Store::findProject(int64_t user, int64_t id) const {
    for (auto& ws : const_cast<StateRecord&>(state_).Workspaces) {
        if (!std::count(ws.Members.begin(), ws.Members.end(), user)) continue;
        for (auto& p : ws.Projects)
            if (p.ID == id) return ProjectRef{&ws, &p};
    }
    return util::fail(notFound(fmt::format("project {} not found", id)));
}

util::Result<Store::LineRef> Store::findLine(int64_t user, int64_t lineId) const {
    for (auto& ws : const_cast<StateRecord&>(state_).Workspaces) {
        if (!std::count(ws.Members.begin(), ws.Members.end(), user)) continue;
        for (auto& p : ws.Projects)
            for (auto& r : p.Revisions) {
                if (!ready(r)) continue;
                for (auto& l : r.BomLines)
                    if (l.ID == lineId) return LineRef{&p, &l};
            }
    }
    return util::fail(notFound(fmt::format("BOM line {} not found", lineId)));
}

util::Result<api::orderResponse*> Store::findOrder(int64_t user, int64_t id, WorkspaceRecord** wsOut) const {
    for (auto& ws : const_cast<StateRecord&>(state_).Workspaces) {
        if (!std::count(ws.Members.begin(), ws.Members.end(), user)) continue;
        for (auto& o : ws.Orders)
            if (o.ID == id) {
                if (wsOut) *wsOut = &ws;
                return &o;
            }
    }
    return util::fail(notFound(fmt::format("order {} not found", id)));
}

// ---------------------------------------------------------------- views

api::projectResponse Store::projectView(const ProjectRecord& p) const {
    api::projectResponse r;
    r.ID = p.ID;
    r.Name = p.Name;
    r.Description = p.Description;
    r.CreatedAt = p.CreatedAt;
    r.UpdatedAt = p.UpdatedAt;
    if (!p.Revisions.empty()) {
        r.LatestRevisionId = p.Revisions.back().ID;
        r.LatestRevisionNumber = p.Revisions.back().Number;
    }
    return r;
}

api::revisionResponse Store::revisionView(const RevisionRecord& rev) const {
    api::revisionResponse r;
    r.ID = rev.ID;
    r.Number = rev.Number;
    r.CreatedAt = rev.CreatedAt;
    if (ready(rev)) {
        r.ImportedAt = rev.ImportedAt;
        r.EdaTool = rev.EdaTool;
        r.EdaError = rev.EdaError;
    }
    return r;
}

// ---------------------------------------------------------------- workspaces and projects

api::workspacesResponse Store::Workspaces(int64_t user) const {
    std::lock_guard lock(mu_);
    api::workspacesResponse out;
    out.Workspaces.emplace();
    for (const auto& ws : state_.Workspaces)
        if (std::count(ws.Members.begin(), ws.Members.end(), user)) out.Workspaces->push_back({ws.ID, ws.Slug, ws.Name});
    return out;
}

util::Status Store::RequireWorkspace(int64_t user, const std::string& slug) const {
    std::lock_guard lock(mu_);
    if (!memberWorkspace(user, slug)) return util::fail(notFound(fmt::format("workspace {:?} not found", slug)));
    return {};
}

util::Result<api::projectsResponse> Store::Projects(int64_t user, const std::optional<std::string>& workspace) const {
    std::lock_guard lock(mu_);
    api::projectsResponse out;
    out.Projects.emplace();
    if (workspace) {
        const WorkspaceRecord* ws = memberWorkspace(user, *workspace);
        if (!ws) return util::fail(notFound(fmt::format("workspace {:?} not found", *workspace)));
        for (const auto& p : ws->Projects) out.Projects->push_back(projectView(p));
    } else {
        for (const auto& ws : state_.Workspaces)
            if (std::count(ws.Members.begin(), ws.Members.end(), user))
                for (const auto& p : ws.Projects) out.Projects->push_back(projectView(p));
    }
    std::stable_sort(out.Projects->begin(), out.Projects->end(), [](const auto& a, const auto& b) { return a.ID < b.ID; });
    return out;
}

util::Result<api::projectResponse> Store::Project(int64_t user, int64_t id) const {
    std::lock_guard lock(mu_);
    auto ref = findProject(user, id);
    if (!ref) return util::fail(ref.error());
    return projectView(*ref->project);
}

util::Result<api::projectStatusResponse> Store::ProjectStatus(int64_t user, int64_t id) const {
    std::lock_guard lock(mu_);
    auto ref = findProject(user, id);
    if (!ref) return util::fail(ref.error());
    const ProjectRecord& p = *ref->project;
    if (p.Revisions.empty()) return util::fail(notFound(fmt::format("project {} has no revisions", id)));
    const RevisionRecord& r = p.Revisions.back();
    api::projectStatusResponse out;
    out.ProjectID = p.ID;
    int64_t t = now();
    if (t < r.QueuedUntilMs) {
        out.Status = "queued";
    } else if (t < r.ReadyAtMs) {
        out.Status = "processing";
        out.Message = "reading design files";
    } else if (r.EdaError && !r.EdaError->empty()) {
        out.Status = "failed";
        out.Message = r.EdaError;
    } else {
        out.Status = "complete";
        out.Message = r.Message;
    }
    return out;
}

util::Result<RevisionRecord> Store::importRevision(const std::vector<api::createProjectFile>& files, int64_t number) {
    if (files.empty()) return util::fail(invalid("at least one file is required"));
    std::vector<SourceFile> sources;
    std::vector<api::createProjectFile> stored;
    for (const auto& f : files) {
        auto size = objects_.Size(f.ObjectKey);
        if (!size) return util::fail(invalid(fmt::format("file {:?} has not been uploaded (object key {:?})", f.Filename, f.ObjectKey)));
        SourceFile src;
        src.name = f.Filename.empty() ? lastSegment(f.ObjectKey) : f.Filename;
        src.size = *size;
        if (wantsContent(src.name) && *size <= kMaxParsedFileBytes) {
            auto data = objects_.Get(f.ObjectKey);
            if (!data) return util::fail(util::wrap("reading uploaded file", data.error()));
            src.data = *data;
        }
        stored.push_back({f.ObjectKey, src.name});
        sources.push_back(std::move(src));
    }
    ImportResult imported = importDesign(sources);

    int64_t t = now();
    RevisionRecord rev;
    rev.ID = nextRevision_++;
    rev.Number = number;
    rev.CreatedAt = formatTime(t);
    rev.QueuedUntilMs = t + options_.importDelayMs / 3;
    rev.ReadyAtMs = t + options_.importDelayMs;
    rev.ImportedAt = formatTime(rev.ReadyAtMs);
    rev.EdaTool = imported.tool;
    rev.Files = std::move(stored);
    if (!imported.error.empty()) {
        rev.EdaError = imported.error;
        return rev;
    }
    rev.Message = imported.summary;
    for (const auto& l : imported.lines) {
        BomLineRecord line;
        line.ID = nextLine_++;
        if (!l.value.empty()) line.Value = l.value;
        if (!l.footprint.empty()) line.Footprint = l.footprint;
        if (!l.description.empty()) line.Description = l.description;
        for (const auto& ref : l.refs)
            line.Placements.push_back({ref, std::find(l.dnpRefs.begin(), l.dnpRefs.end(), ref) != l.dnpRefs.end()});
        resolveLine(line);
        rev.BomLines.push_back(std::move(line));
    }
    return rev;
}

util::Result<api::createProjectResponse> Store::CreateProject(int64_t user, const api::createProjectRequest& req) {
    std::lock_guard lock(mu_);
    if (req.Name.empty()) return util::fail(invalid("name is required"));
    if (!validProjectName(req.Name))
        return util::fail(invalid(fmt::format("invalid project name {:?}: only ASCII letters, digits, hyphens, and underscores are allowed", req.Name)));
    if (!req.Workspace || req.Workspace->empty()) return util::fail(invalid("workspace is required"));
    WorkspaceRecord* ws = memberWorkspace(user, *req.Workspace);
    if (!ws) return util::fail(notFound(fmt::format("workspace {:?} not found", *req.Workspace)));
    for (const auto& p : ws->Projects)
        if (p.Name == req.Name)
            return util::fail(apiError(409, "ProjectAlreadyExists",
                                       fmt::format("project {:?} already exists in workspace {:?}", req.Name, ws->Slug)));
    auto rev = importRevision(req.Files, 1);
    if (!rev) return util::fail(rev.error());

    ProjectRecord p;
    p.ID = nextProject_++;
    p.Name = req.Name;
    p.CreatedAt = rev->CreatedAt;
    p.UpdatedAt = rev->CreatedAt;
    int64_t revisionId = rev->ID;
    p.Revisions.push_back(std::move(*rev));
    ws->Projects.push_back(std::move(p));
    int64_t id = ws->Projects.back().ID;
    if (auto st = save(); !st) return util::fail(st.error());
    return api::createProjectResponse{id, revisionId, fmt::format("/v1/projects/{}/status", id)};
}

util::Result<api::createProjectResponse> Store::CreateRevision(int64_t user, int64_t projectId, const api::createRevisionRequest& req) {
    std::lock_guard lock(mu_);
    auto ref = findProject(user, projectId);
    if (!ref) return util::fail(ref.error());
    ProjectRecord& p = *ref->project;
    int64_t number = p.Revisions.empty() ? 1 : p.Revisions.back().Number + 1;
    auto rev = importRevision(req.Files, number);
    if (!rev) return util::fail(rev.error());
    p.UpdatedAt = rev->CreatedAt;
    int64_t revisionId = rev->ID;
    p.Revisions.push_back(std::move(*rev));
    if (auto st = save(); !st) return util::fail(st.error());
    return api::createProjectResponse{p.ID, revisionId, fmt::format("/v1/projects/{}/status", p.ID)};
}

util::Result<api::revisionsResponse> Store::Revisions(int64_t user, int64_t projectId) const {
    std::lock_guard lock(mu_);
    auto ref = findProject(user, projectId);
    if (!ref) return util::fail(ref.error());
    api::revisionsResponse out;
    out.Revisions.emplace();
    for (const auto& r : ref->project->Revisions) out.Revisions->push_back(revisionView(r));
    return out;
}

// ---------------------------------------------------------------- BOM

util::Result<api::bomResponse> Store::Bom(int64_t user, int64_t projectId) const {
    std::lock_guard lock(mu_);
    auto ref = findProject(user, projectId);
    if (!ref) return util::fail(ref.error());
    api::bomResponse out;
    out.BomLines.emplace();
    const auto& revs = ref->project->Revisions;
    for (auto it = revs.rbegin(); it != revs.rend(); ++it) {
        if (!ready(*it) || (it->EdaError && !it->EdaError->empty())) continue;
        for (const auto& l : it->BomLines) {
            api::bomLineResponse line;
            line.ID = l.ID;
            line.Value = l.Value;
            line.Footprint = l.Footprint;
            line.Description = l.Description;
            line.ReferenceDesignators.emplace();
            for (const auto& pl : l.Placements)
                if (!line.ReferenceDesignators->push_back(pl.Ref)) return util::fail("a BOM line's references are too long");
            line.Status = l.Status;
            if (l.Status == "resolved") {
                line.ResolvedPartMpn = l.PartMpn;
                line.ResolvedPartDescription = l.PartDescription;
                line.ResolvedManufacturer = l.PartManufacturer;
            }
            out.Summary.Total++;
            if (l.Status == "resolved") out.Summary.Resolved++;
            else if (l.Status == "unresolved") out.Summary.Unresolved++;
            else if (l.Status == "error") out.Summary.Errored++;
            out.BomLines->push_back(std::move(line));
        }
        break;
    }
    return out;
}

util::Result<api::setBomPartResponse> Store::SetBomPart(int64_t user, int64_t lineId, int64_t partId) {
    std::lock_guard lock(mu_);
    auto ref = findLine(user, lineId);
    if (!ref) return util::fail(ref.error());
    const Part* part = catalogue_.byId(partId);
    if (!part) return util::fail(invalid(fmt::format("part {} does not exist", partId)));
    BomLineRecord& line = *ref->line;
    line.Status = "resolved";
    line.PartID = part->id;
    line.PartMpn = part->mpn;
    line.PartManufacturer = part->manufacturer;
    line.PartDescription = part->description;
    ref->project->UpdatedAt = formatTime(now());
    if (auto st = save(); !st) return util::fail(st.error());
    return api::setBomPartResponse{part->id, part->mpn, part->manufacturer};
}

util::Result<api::setPlacementDnpResponse> Store::SetPlacementDnp(int64_t user, int64_t lineId, const std::string& ref, bool dnp) {
    std::lock_guard lock(mu_);
    auto lr = findLine(user, lineId);
    if (!lr) return util::fail(lr.error());
    for (auto& pl : lr->line->Placements) {
        if (pl.Ref != ref) continue;
        pl.DNP = dnp;
        lr->project->UpdatedAt = formatTime(now());
        if (auto st = save(); !st) return util::fail(st.error());
        return api::setPlacementDnpResponse{pl.Ref, pl.DNP};
    }
    return util::fail(notFound(fmt::format("placement {:?} not found on BOM line {}", ref, lineId)));
}

// ---------------------------------------------------------------- orders and issues

util::Result<api::ordersResponse> Store::Orders(int64_t user, const std::string& workspace) const {
    std::lock_guard lock(mu_);
    const WorkspaceRecord* ws = memberWorkspace(user, workspace);
    if (!ws) return util::fail(notFound(fmt::format("workspace {:?} not found", workspace)));
    return api::ordersResponse{ws->Orders};
}

util::Result<api::orderResponse> Store::Order(int64_t user, int64_t id) const {
    std::lock_guard lock(mu_);
    auto o = findOrder(user, id, nullptr);
    if (!o) return util::fail(o.error());
    return **o;
}

util::Result<std::vector<api::issueResponse>> Store::Issues(int64_t user, const std::string& workspace, std::optional<int64_t> order,
                                                            const std::vector<std::string>& statuses) const {
    std::lock_guard lock(mu_);
    const WorkspaceRecord* ws = memberWorkspace(user, workspace);
    if (!ws) return util::fail(notFound(fmt::format("workspace {:?} not found", workspace)));
    std::vector<api::issueResponse> out;
    for (const auto& i : ws->Issues) {
        if (order && i.OrderID != *order) continue;
        if (!statuses.empty() && std::find(statuses.begin(), statuses.end(), i.Status) == statuses.end()) continue;
        out.push_back(i);
    }
    return out;
}

util::Result<api::issueResponse> Store::CreateIssue(int64_t user, int64_t orderId, const api::createIssueRequest& req) {
    std::lock_guard lock(mu_);
    WorkspaceRecord* ws = nullptr;
    auto o = findOrder(user, orderId, &ws);
    if (!o) return util::fail(o.error());
    if (util::trim(req.Title).empty()) return util::fail(invalid("title is required"));
    const UserRecord* author = nullptr;
    for (const auto& u : state_.Users)
        if (u.ID == user) author = &u;
    if (!author) return util::fail(apiError(401, "Unauthorized", "unknown user"));

    std::string t = formatTime(now());
    api::issueResponse issue;
    issue.ID = nextIssue_++;
    issue.ProjectID = (*o)->ProjectID;
    issue.OrderID = (*o)->ID;
    issue.Title = req.Title;
    issue.Status = "open";
    issue.CreatedBy = {author->ID, author->Email};
    issue.CreatedAt = t;
    issue.UpdatedAt = t;
    ws->Issues.push_back(issue);
    if (req.Comment && !req.Comment->empty()) ws->Comments.push_back({issue.ID, author->ID, *req.Comment, t});
    if (auto st = save(); !st) return util::fail(st.error());
    return issue;
}

StateRecord Store::Snapshot() const {
    std::lock_guard lock(mu_);
    return state_;
}

}  // namespace devserver
