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

#include "store_lookup.h"
#include "util/os_error.h"
#include "util/text.h"

namespace devserver {

namespace fs = std::filesystem;

namespace {

// Name of the state file inside the data folder; Open looks for it and save replaces it, so both
// must use the same name.
constexpr const char* kStateFile = "state.json";

util::Result<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return util::fail(util::errorf("reading {}: {}", path, util::osErrorText(errno)));
    std::ostringstream ss;
    // An empty file puts the string stream in a failed state, but str() still returns an empty
    // string, so the check below looks at the input stream instead.
    ss << in.rdbuf();
    if (in.bad()) return util::fail(util::errorf("reading {}: read error", path));
    return ss.str();
}

// Writes path atomically: a temporary file beside it, flushed to storage,
// renamed over the old file, then the folder flushed.
util::Status writeFileAtomic(const std::string& path, const std::string& content) {
    // The temporary file must be in the same folder because rename cannot cross file systems. Its
    // name differs between processes but not between calls in one process, so saves within a
    // process must not overlap; holding mu_ ensures that for requests.
    std::string temp = path + ".tmp-" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return util::fail(util::errorf("creating {}: {}", temp, util::osErrorText(errno)));
    const char* p = content.data();
    size_t left = content.size();
    // write may take fewer bytes than asked, so the loop moves on by what was accepted. With 10
    // bytes and a first write of 4, p advances by 4 and 6 are left.
    while (left > 0) {
        ssize_t w = ::write(fd, p, left);
        if (w < 0) {
            // A signal interrupted the call before anything was written, so the same bytes are
            // tried again.
            if (errno == EINTR) continue;
            // Saved first because close and unlink may overwrite errno before the message is
            // built.
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            return util::fail(util::errorf("writing {}: {}", temp, util::osErrorText(err)));
        }
        p += w;
        left -= static_cast<size_t>(w);
    }
    // The data must reach storage before the rename; otherwise a crash could leave the new name
    // pointing at incomplete content.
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
    // Replaces the old file in one step, so a reader sees either the old content or the new, never
    // a mix.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return util::fail(util::errorf("renaming {} to {}: {}", temp, path, util::osErrorText(err)));
    }
    // The rename is a change to the folder, so the folder needs a flush of its own to survive a
    // crash. A bare file name has no parent path and lives in the current folder.
    std::string dir = fs::path(path).parent_path().string();
    if (dir.empty()) dir = ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

}  // namespace

// Builds an error that carries a status and a code besides its text, as with 409 and
// ProjectAlreadyExists. Failures from save are plain errors without these.
util::Error apiError(int status, std::string code, std::string message) {
    return util::make<ApiError>(status, std::move(code), std::move(message));
}

std::string formatTime(int64_t ms) {
    // Rounds down to whole seconds, also before 1970, where integer division would round towards
    // zero. For ms = -1 the division gives 0 and the remainder is negative, so secs is -1 and the
    // text is 1969-12-31T23:59:59Z.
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
        text = TF_TRY(readFile(source));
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
        TF_TRY(store->save());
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
        TF_TRY(unique(wsIds, ws.ID, "workspace"));
        for (int64_t m : ws.Members)
            if (!users.count(m)) return util::fail(util::errorf("workspace {:?}: member {} is not a user", ws.Slug, m));
        for (auto& p : ws.Projects) {
            TF_TRY(unique(projectIds, p.ID, "project"));
            std::sort(p.Revisions.begin(), p.Revisions.end(), [](const auto& a, const auto& b) { return a.Number < b.Number; });
            for (auto& r : p.Revisions) {
                TF_TRY(unique(revisionIds, r.ID, "revision"));
                if (!r.ImportedAt && (!r.EdaError || r.EdaError->empty()) && r.ReadyAtMs == 0) r.ImportedAt = r.CreatedAt;
                for (auto& l : r.BomLines) {
                    TF_TRY(unique(lineIds, l.ID, "BOM line"));
                    resolveLine(l);
                }
            }
        }
        for (const auto& o : ws.Orders)
            TF_TRY(unique(orderIds, o.ID, "order"));
        for (const auto& i : ws.Issues)
            TF_TRY(unique(issueIds, i.ID, "issue"));
    }
    auto next = [](const std::set<int64_t>& ids, int64_t floor) { return std::max(floor, ids.empty() ? floor : *ids.rbegin() + 1); };
    nextProject_ = next(projectIds, 1);
    nextRevision_ = next(revisionIds, 1);
    nextLine_ = next(lineIds, 1);
    nextIssue_ = next(issueIds, 1);
    return {};
}

util::Status Store::save() const {
    listings_.clear();
    if (options_.dataDir.empty()) return {};
    auto st = writeFileAtomic(options_.dataDir + "/" + kStateFile, json::encodeIndent(state_) + "\n");
    if (!st) return util::fail(util::wrap("saving state", st.error()));
    return {};
}

int64_t Store::now() const { return options_.clock(); }

// ---------------------------------------------------------------- users

std::optional<UserRecord> Store::User(int64_t id) const {
    // Returns a copy, so the result stays valid after the lock is released.
    std::lock_guard lock(mu_);
    for (const auto& u : state_.Users)
        if (u.ID == id) return u;
    return std::nullopt;
}

UserRecord Store::DefaultUser() const {
    std::lock_guard lock(mu_);
    for (const auto& u : state_.Users)
        if (u.ID == state_.DefaultUser) return u;
    // Only a fallback: prepare has made sure that the default user exists and that the list is not
    // empty.
    return state_.Users.front();
}

// ---------------------------------------------------------------- workspaces

api::workspacesResponse Store::Workspaces(int64_t user) const {
    std::lock_guard lock(mu_);
    api::workspacesResponse out;
    out.Workspaces.emplace();
    for (const auto& ws : state_.Workspaces)
        if (lookup::isMember(ws, user)) out.Workspaces->push_back({ws.ID, ws.Slug, ws.Name});
    return out;
}

util::Status Store::RequireWorkspace(int64_t user, const std::string& slug) const {
    std::lock_guard lock(mu_);
    if (!lookup::workspace(state_, user, slug)) return util::fail(notFound(fmt::format("workspace {:?} not found", slug)));
    return {};
}

StateRecord Store::Snapshot() const {
    // Copies the complete state under the lock, so the caller gets one consistent moment, with no
    // filter by user or membership.
    std::lock_guard lock(mu_);
    return state_;
}

}  // namespace devserver
