#include "cmd/complete.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "api/project.h"
#include "api/workspace.h"
#include "util/text.h"

namespace cmd {

std::string typedFlagValue(const cli::Args& words, std::string_view name, std::string_view shorthand) {
    const std::string longForm = "--" + std::string(name);
    const std::string shortForm = shorthand.empty() ? std::string() : "-" + std::string(shorthand);
    std::string value;
    for (size_t i = 0; i < words.size(); ++i) {
        std::string_view w = words[i];
        if (w == "--") break;
        if (w == longForm || (!shortForm.empty() && w == shortForm)) {
            // The next word is taken as the value even if it starts with a dash, and skipped by
            // the scan, so "-w -- x" gives "--" and does not end the loop.
            if (i + 1 < words.size()) value = words[++i];
        } else if (w.starts_with(longForm + "=")) {
            value = w.substr(longForm.size() + 1);
        } else if (!shortForm.empty() && w.starts_with(shortForm) && w.size() > shortForm.size()) {
            w.remove_prefix(shortForm.size());
            if (w.starts_with("=")) w.remove_prefix(1);
            value = w;
        }
    }
    return value;
}

std::vector<std::string> askPlatform(const Env& env, std::function<std::vector<std::string>(client::Client&)> ask,
                                     std::chrono::milliseconds limit) {
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        std::vector<std::string> found;
        std::ostream quiet{nullptr};  // verbose lines go nowhere
    };
    auto shared = std::make_shared<Shared>();
    // The origin in force without the line (environment, stored URL, default):
    // a URL typed on the line is the user's to send the token to by pressing
    // Enter, not by pressing Tab.
    // The client is built here (credentials and endpoint are local reads), so
    // that a thread left behind at the limit holds nothing of env's.
    auto c = env.newClient(GlobalOptions{}, shared->quiet);
    if (!c) return {};
    std::thread worker;
    try {
        worker = std::thread([shared, c = std::move(*c), ask = std::move(ask)]() mutable {
            std::vector<std::string> found = ask(c);
            std::lock_guard lock(shared->mu);
            shared->found = std::move(found);
            shared->done = true;
            shared->cv.notify_all();
        });
    } catch (const std::exception&) {
        return {};  // no thread to be had: no candidates
    }
    std::unique_lock lock(shared->mu);
    const bool answered = shared->cv.wait_for(lock, limit, [&] { return shared->done; });
    lock.unlock();
    if (!answered) {
        // Left to itself: the program prints nothing and ends.
        worker.detach();
        return {};
    }
    // The thread is as good as done, but the libraries' per-thread state
    // (TLS error queues) is released only as it ends: the program must not
    // run its exit handlers while that goes on.
    worker.join();
    return std::move(shared->found);
}

std::vector<std::string> workspaceSlugs(client::Client& c) {
    api::workspacesResponse resp;
    std::vector<std::string> out;
    if (!c.Get("/v1/workspaces", resp) || !resp.Workspaces) return out;
    for (auto& w : *resp.Workspaces) out.push_back(std::move(w.Slug));
    return out;
}

std::vector<std::string> projectNames(client::Client& c, const std::string& workspace) {
    api::projectsResponse resp;
    std::vector<std::string> out;
    const std::string path = workspace.empty() ? "/v1/projects" : "/v1/projects?workspace=" + workspace;
    if (!c.Get(path, resp) || !resp.Projects) return out;
    for (auto& p : *resp.Projects) {
        if (!util::parseInt64(p.Name)) out.push_back(p.Name.str());
    }
    return out;
}

namespace {

// The index of the <project> argument in a use line ("create <project> <path>").
std::optional<size_t> projectArgument(const std::string& use) {
    auto words = util::split(use, ' ');
    for (size_t i = 1; i < words.size(); ++i) {
        // Word 0 is the command name, so "create <project> <path>" matches at i = 1 and gives 0,
        // the number of arguments that come before the project.
        if (words[i] == "<project>") return i - 1;
    }
    return std::nullopt;
}

}  // namespace

void addLiveCompletion(cli::Command& c, const Env& env) {
    for (auto& f : c.flags) {
        if (f.name != "workspace" || f.kind != cli::FlagKind::Text) continue;
        f.complete = [&env](const cli::CompletionRequest&) -> std::optional<std::vector<std::string>> {
            return askPlatform(env, workspaceSlugs);
        };
    }
    if (auto index = projectArgument(c.use)) {
        c.completeArgs = [&env, index = *index](const cli::CompletionRequest& req) -> std::optional<std::vector<std::string>> {
            if (req.positional.size() != index) return std::nullopt;
            const std::string workspace = typedFlagValue(req.words, "workspace", "w");
            return askPlatform(env, [workspace](client::Client& cl) { return projectNames(cl, workspace); });
        };
    }
}

}  // namespace cmd
