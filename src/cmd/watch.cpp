/*
 * Asks the API how a project's import stands, once or again and again until it ends. Both handlers
 * turn off usage text on failure, build a client and resolve the first argument to a project id
 * before any status call. One prints the record and maps it to exit code 0, 1 or 2; the other
 * hands over to a polling loop that writes progress to stderr and takes its time and pauses from
 * env.
 */
#include <array>

#include <fmt/format.h>

#include "api/project.h"
#include "cmd/handlers.h"
#include "cmd/helpers.h"
#include "cmd/projects.h"
#include "util/text.h"

namespace cmd {

namespace {

constexpr std::array<const char*, 4> spinnerFrames = {"|", "/", "-", "\\"};
constexpr std::chrono::seconds pollPause{2};

// Rounded to the nearest whole second, an exact half up.
std::chrono::seconds roundToSecond(std::chrono::nanoseconds d) {
    using namespace std::chrono;
    // Negative input is rounded by magnitude, so -1.5s gives -2s.
    if (d < nanoseconds::zero()) return -roundToSecond(-d);
    // The cast truncates, hence the added half: 1499ms becomes 1999ms and then 1s, 1500ms becomes
    // 2s.
    return duration_cast<seconds>(d + milliseconds(500));
}

}  // namespace

util::Status watchStatus(Env& env, client::Client& c, int64_t projectID, std::chrono::nanoseconds limit) {
    const std::string path = projectPath(projectID, "/status");
    const auto start = env.now();
    const bool tty = env.stderrIsTTY();
    size_t spin = 0;

    for (;;) {
        // A zero or negative limit means no limit, and the clock is then not read here. The test
        // precedes the request, so a run can outlast its limit by part of a pause.
        if (limit > std::chrono::nanoseconds::zero() && env.now() - start > limit)
            return util::fail(util::errorf("timed out waiting for import after {}", util::formatDuration(limit)));

        api::projectStatusResponse s;
        auto st = c.Get(path, s);
        if (!st) return util::fail(util::wrap("watching status", st.error()));

        // Read after the request, so the time the request took counts.
        std::string elapsed = util::formatDuration(roundToSecond(env.now() - start));

        if (s.Status == "failed")
            return util::fail(s.Message ? "import failed: " + *s.Message : std::string("import failed"));
        if (s.Status == "complete") {
            env.err << fmt::format("{}Import complete. ({})\n", tty ? "\r\33[K" : "", elapsed) << std::flush;
            return {};
        }
        if (tty) {
            // The carriage return and erase sequence redraw the same line, which stays without a
            // newline until the import completes.
            env.err << fmt::format("\r\33[K{} Importing... ({})", spinnerFrames[spin % spinnerFrames.size()], elapsed)
                    << std::flush;
            ++spin;
        } else {
            env.err << fmt::format("status: {} ({})\n", s.Status, elapsed) << std::flush;
        }
        env.sleep(pollPause);
    }
}

Status runProjectStatus(Env& env, Command& cmd, const Args& args) {
    cmd.setUsageOnFailure(false);
    auto c = projectClient(env);
    if (!c) return util::fail(c.error());
    auto id = resolveProjectID(*c, args.at(0), env.opts.workspace);
    if (!id) return util::fail(id.error());

    api::projectStatusResponse s;
    auto st = c->Get(projectPath(*id, "/status"), s);
    if (!st) return st;

    if (env.opts.json) {
        auto w = writeJSON(env.out, s);
        if (!w) return w;
    } else {
        std::string text = fmt::format("Project {}: {}\n", s.ProjectID, s.Status);
        if (s.Message && !s.Message->empty()) text += fmt::format("  {}\n", *s.Message);
        env.out << text;
    }

    // The record is already printed, so a failing exit code never hides it.
    if (s.Status == "failed") {
        std::string msg = "import failed";
        if (s.Message && !s.Message->empty()) msg += ": " + *s.Message;
        return util::fail(exitError(1, msg));
    }
    if (s.Status == "complete") return {};
    // Neither failed nor complete: exit code 2 with an empty text tells scripts that the import
    // has not ended.
    return util::fail(exitError(2, ""));
}

Status runProjectWatch(Env& env, Command& cmd, const Args& args) {
    cmd.setUsageOnFailure(false);
    auto c = projectClient(env);
    if (!c) return util::fail(c.error());
    auto id = resolveProjectID(*c, args.at(0), env.opts.workspace);
    if (!id) return util::fail(id.error());
    return watchStatus(env, *c, *id, env.opts.timeout);
}

}  // namespace cmd
