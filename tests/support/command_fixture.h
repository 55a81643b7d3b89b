// The fixture of the command tests, every group's: a scripted API server, a
// logged-in configuration folder pointing at it, a folder for design files,
// and runners that record the pauses a command asked for.
#pragma once

#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command.h"
#include "cmd/env.h"
#include "cmd/root.h"
#include "support/harness.h"
#include "support/scripted_server.h"

namespace commandtest {

using namespace std::chrono_literals;
using testsupport::Reply;

// Output of a handler called directly (no command tree in between).
struct DirectRun {
    util::Status status;
    std::string out;
    std::string err;
    bool usageOnFailure = true;
    std::vector<std::chrono::nanoseconds> sleeps;
};

class CommandTest : public ::testing::Test {
protected:
    testsupport::ScriptedServer srv;
    testsupport::TempDir config;
    testsupport::TempDir design;
    std::vector<std::chrono::nanoseconds> sleeps;

    void SetUp() override {
        testsupport::writeCredentials(config.path(), testsupport::makeJWT(R"({"sub":"u1","name":"Ada","exp":4102444800})"),
                                      srv.url());
    }

    // A reply the test queued and the command never asked for fails the test.
    void TearDown() override { srv.verify(); }

    void logOut() { std::remove(config.file("trellisfab/credentials.json").c_str()); }

    // Variables the runs see besides the configuration folder and the API URL.
    std::map<std::string, std::string> extraVars;
    // Standard output of run() when set (see InProcessOptions::out).
    std::ostream* stdoutStream = nullptr;

    // trellisfab <words...> in-process, against the scripted server.
    testsupport::RunResult run(const std::vector<std::string>& words, bool stderrTTY = false, bool stdoutTTY = false) {
        sleeps.clear();
        testsupport::InProcessOptions o;
        o.stderrTTY = stderrTTY;
        o.stdoutTTY = stdoutTTY;
        o.env = extraVars;
        o.env["XDG_CONFIG_HOME"] = config.path();
        o.env["TRELLISFAB_API_URL"] = srv.url();
        o.sleeps = &sleeps;
        o.out = stdoutStream;
        return testsupport::runInProcess(words, o);
    }

    // Runs `trellisfab <command...> <flags...> -- <args...>` in-process
    // through the tree (the "--" lets an argument look like a flag, such as
    // a negative id) and returns the run's own error value and the state of
    // the command's usage-on-failure switch afterwards.
    DirectRun direct(const std::vector<std::string>& command, const std::vector<std::string>& args,
                     const std::vector<std::string>& flags = {}) {
        std::ostringstream out, err;
        cmd::Env env(out, err);
        testsupport::setEnvironment(env, {{"XDG_CONFIG_HOME", config.path()}, {"TRELLISFAB_API_URL", srv.url()}});
        DirectRun r;
        env.stderrIsTTY = [] { return false; };
        env.stdoutIsTTY = [] { return false; };
        testsupport::FakeClock clock;
        clock.attach(env);
        auto root = cmd::NewRootCommand(env);
        std::vector<std::string> words = command;
        words.insert(words.end(), flags.begin(), flags.end());
        words.push_back("--");
        words.insert(words.end(), args.begin(), args.end());
        std::ostringstream usage;
        r.status = cli::execute(*root, words, cli::Streams{out, usage}, cmd::kVersion);
        cli::Command* c = root.get();
        for (const auto& w : command) c = c->findChild(w);
        r.out = out.str();
        r.err = err.str();
        r.usageOnFailure = c->usageOnFailure();
        r.sleeps = clock.sleeps;
        return r;
    }

    // "METHOD TARGET" of every request the server received, in order.
    std::vector<std::string> targets() const {
        std::vector<std::string> t;
        for (const auto& r : srv.requests()) t.push_back(r.method + " " + r.target);
        return t;
    }

    // The bodies of the requests with this method and target.
    std::vector<std::string> bodies(const std::string& method, const std::string& target) const {
        std::vector<std::string> b;
        for (const auto& r : srv.requests())
            if (r.method == method && r.target == target) b.push_back(r.body);
        return b;
    }
};

// A project with a latest revision, and a listing in which "my-board" is
// the name of two projects (ids 42 and 43) and "2024" a name that looks
// like an id.
constexpr const char* kBoardJSON =
    R"({"id":42,"name":"my-board","description":"","createdAt":"2024-05-01T13:45:00.987Z",)"
    R"("updatedAt":"2024-05-02T15:45:00+02:00","latestRevisionId":900,"latestRevisionNumber":3})";

constexpr const char* kListing =
    R"({"projects":[{"id":7,"name":"other"},{"id":42,"name":"my-board"},{"id":43,"name":"my-board"},)"
    R"({"id":44,"name":"2024"}]})";

// A status record as the API sends it (message null when not given).
inline std::string statusJSON(const std::string& status, const char* message = nullptr, int64_t id = 42) {
    std::string m = message ? "\"" + std::string(message) + "\"" : "null";
    return R"({"projectId":)" + std::to_string(id) + R"(,"status":")" + status + R"(","message":)" + m + "}";
}

inline Reply status(int code, std::string body = "") {
    Reply r;
    r.status = code;
    r.body = std::move(body);
    return r;
}
inline Reply ok(std::string body) { return status(200, std::move(body)); }

}  // namespace commandtest
