// Projects and their revisions: listing, status, creation from uploaded files.
#include "store.h"

#include <algorithm>

#include "compression.h"
#include "importer.h"
#include "store_lookup.h"

namespace devserver {

namespace {

bool validProjectName(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string lastSegment(std::string_view key) {
    auto slash = key.find_last_of('/');
    return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

}  // namespace

// ---------------------------------------------------------------- views

api::projectResponse Store::projectView(const ProjectRecord& p, bool viewsOfState) const {
    api::projectResponse r;
    r.ID = p.ID;
    auto text = [viewsOfState](const std::string& s) { return viewsOfState ? json::Text::viewOf(s, nullptr) : json::Text(s); };
    r.Name = text(p.Name);
    r.Description = text(p.Description);
    r.CreatedAt = text(p.CreatedAt);
    r.UpdatedAt = text(p.UpdatedAt);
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

util::Result<std::shared_ptr<const Body>> Store::Projects(int64_t user, const std::optional<std::string>& workspace) const {
    std::lock_guard lock(mu_);
    std::vector<const ProjectRecord*> projects;
    std::string key;
    if (workspace) {
        const WorkspaceRecord* ws = lookup::workspace(state_, user, *workspace);
        if (!ws) return util::fail(notFound(fmt::format("workspace {:?} not found", *workspace)));
        key = fmt::format("w{}", ws->ID);
        if (auto kept = listings_.find(key); kept != listings_.end()) return kept->second;
        projects.reserve(ws->Projects.size());
        for (const auto& p : ws->Projects) projects.push_back(&p);
    } else {
        key = fmt::format("u{}", user);
        if (auto kept = listings_.find(key); kept != listings_.end()) return kept->second;
        for (const auto& ws : state_.Workspaces)
            if (lookup::isMember(ws, user))
                for (const auto& p : ws.Projects) projects.push_back(&p);
    }
    std::stable_sort(projects.begin(), projects.end(), [](const ProjectRecord* a, const ProjectRecord* b) { return a->ID < b->ID; });
    // The records' texts are views of the state's, which the lock keeps
    // unchanged until the text is encoded.
    api::projectsResponse out;
    out.Projects.emplace();
    out.Projects->reserve(projects.size());
    // Room for the whole answer from the start (keys, numbers and quotes
    // take less than 200 bytes a project), so that megabytes are not copied
    // again each time the text outgrows its buffer.
    size_t room = 64;
    for (const ProjectRecord* p : projects) {
        out.Projects->push_back(projectView(*p, true));
        room += 200 + p->Name.size() + p->Description.size() + p->CreatedAt.size() + p->UpdatedAt.size();
    }
    json::Writer w(0);
    w.out().reserve(room);
    json::detail::encodeValue(w, out);
    w.out() += '\n';
    auto body = std::make_shared<const Body>(std::move(w.out()));
    listings_[key] = body;
    return body;
}

util::Result<api::projectResponse> Store::Project(int64_t user, int64_t id) const {
    std::lock_guard lock(mu_);
    auto ref = TF_TRY(lookup::project(state_, user, id));
    return projectView(*ref.project);
}

util::Result<api::projectStatusResponse> Store::ProjectStatus(int64_t user, int64_t id) const {
    std::lock_guard lock(mu_);
    auto ref = TF_TRY(lookup::project(state_, user, id));
    const ProjectRecord& p = *ref.project;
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
    WorkspaceRecord* ws = lookup::workspace(state_, user, *req.Workspace);
    if (!ws) return util::fail(notFound(fmt::format("workspace {:?} not found", *req.Workspace)));
    for (const auto& p : ws->Projects)
        if (p.Name == req.Name)
            return util::fail(apiError(409, "ProjectAlreadyExists",
                                       fmt::format("project {:?} already exists in workspace {:?}", req.Name, ws->Slug)));
    auto rev = TF_TRY(importRevision(req.Files, 1));

    ProjectRecord p;
    p.ID = nextProject_++;
    p.Name = req.Name;
    p.CreatedAt = rev.CreatedAt;
    p.UpdatedAt = rev.CreatedAt;
    int64_t revisionId = rev.ID;
    p.Revisions.push_back(std::move(rev));
    ws->Projects.push_back(std::move(p));
    int64_t id = ws->Projects.back().ID;
    TF_TRY(save());
    return api::createProjectResponse{id, revisionId, fmt::format("/v1/projects/{}/status", id)};
}

util::Result<api::createProjectResponse> Store::CreateRevision(int64_t user, int64_t projectId, const api::createRevisionRequest& req) {
    std::lock_guard lock(mu_);
    auto ref = TF_TRY(lookup::project(state_, user, projectId));
    ProjectRecord& p = *ref.project;
    int64_t number = p.Revisions.empty() ? 1 : p.Revisions.back().Number + 1;
    auto rev = TF_TRY(importRevision(req.Files, number));
    p.UpdatedAt = rev.CreatedAt;
    int64_t revisionId = rev.ID;
    p.Revisions.push_back(std::move(rev));
    TF_TRY(save());
    return api::createProjectResponse{p.ID, revisionId, fmt::format("/v1/projects/{}/status", p.ID)};
}

util::Result<api::revisionsResponse> Store::Revisions(int64_t user, int64_t projectId) const {
    std::lock_guard lock(mu_);
    auto ref = TF_TRY(lookup::project(state_, user, projectId));
    api::revisionsResponse out;
    out.Revisions.emplace();
    for (const auto& r : ref.project->Revisions) out.Revisions->push_back(revisionView(r));
    return out;
}

}  // namespace devserver
