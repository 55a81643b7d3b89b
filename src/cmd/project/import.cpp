#include "cmd/project/import.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "api/project.h"
#include "client/errors.h"
#include "cmd/helpers.h"
#include "cmd/project/lookup.h"
#include "util/text.h"
#include "util/display.h"

namespace cmd::project {

namespace {

constexpr std::array<const char*, 4> spinnerFrames = {"|", "/", "-", "\\"};
constexpr std::chrono::seconds pollPause{2};
// How long a poll in flight may run past the watch's limit.
constexpr std::chrono::seconds kPollGrace{5};

// Rounded to the nearest whole second, an exact half up.
std::chrono::seconds roundToSecond(std::chrono::nanoseconds d) {
    using namespace std::chrono;
    // Mirrors negative spans so halves round away from zero: 1.5 s gives 2 s and -1.5 s gives -2
    // s.
    if (d < nanoseconds::zero()) return -roundToSecond(-d);
    return duration_cast<seconds>(d + milliseconds(500));
}

}  // namespace

util::Status watchStatus(Env& env, client::Client& c, int64_t projectID, std::chrono::nanoseconds limit) {
    const std::string path = projectPath(projectID, "/status");
    const auto start = env.now();
    const bool tty = env.stderrIsTTY();
    size_t spin = 0;
    const bool limited = limit > std::chrono::nanoseconds::zero();
    auto timedOut = [&] {
        return util::fail(util::errorf("timed out waiting for import after {}", util::formatDuration(limit)));
    };
    // The limit is tested before each poll only, so a poll that begins just
    // before it runs to its end and its answer counts. A server that hangs
    // must not hold the watch for ever, though: a poll in flight gets the time
    // that is left plus a grace, then the watch ends with the time-out. The
    // client is unbounded again afterwards.
    struct Unbound {
        client::Client& c;
        ~Unbound() { c.setTimeLimit(std::chrono::milliseconds::zero()); }
    } unbound{c};

    for (;;) {
        if (limited && env.now() - start > limit) return timedOut();

        if (limited) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - (env.now() - start));
            c.setTimeLimit(left + kPollGrace);
        }
        api::projectStatusResponse s;
        auto st = c.Get(path, s);
        if (!st) {
            if (limited && client::timedOut(st.error())) return timedOut();
            return util::fail(util::wrap("watching status", st.error()));
        }

        std::string elapsed = util::formatDuration(roundToSecond(env.now() - start));

        if (s.Status == "failed")
            return util::fail(s.Message ? "import failed: " + util::displayText(*s.Message) : std::string("import failed"));
        if (s.Status == "complete") {
            env.err << fmt::format("{}Import complete. ({})\n", tty ? "\r\33[K" : "", elapsed) << std::flush;
            return {};
        }
        if (tty) {
            env.err << fmt::format("\r\33[K{} Importing... ({})", spinnerFrames[spin % spinnerFrames.size()], elapsed)
                    << std::flush;
            ++spin;
        } else {
            env.err << fmt::format("status: {} ({})\n", util::displayText(s.Status), elapsed) << std::flush;
        }
        env.sleep(pollPause);
    }
}

util::Status followImport(Env& env, client::Client& c, const api::createProjectResponse& resp, bool wait, bool json) {
    if (wait) {
        TF_TRY(watchStatus(env, c, resp.ProjectID, kImportWait));
    } else {
        printImportFollowUpCommands(env, resp.ProjectID);
    }
    if (json) return writeJSON(env.out, resp);
    env.out << fmt::format("Project ID: {}\n", resp.ProjectID);
    return {};
}

void printImportFollowUpCommands(Env& env, int64_t projectID) {
    env.err << fmt::format(
                   "\nImport is processing.\n"
                   "Next commands:\n"
                   "  trellisfab project watch {0}\n"
                   "  trellisfab project show {0}\n",
                   projectID)
            << std::flush;
}

}  // namespace cmd::project
