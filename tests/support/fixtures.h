// Fixtures every kind of test uses: a temporary folder, environment
// variables set for one scope, whole-file helpers, a credentials file written
// by the credentials module, an unsigned token, a port nothing listens on,
// and a clock that only the pauses it is asked for move.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <initializer_list>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cmd/env.h"
#include "credentials/credentials.h"

namespace testsupport {

// The proxy every test run gets for anything that is not on loopback: a
// closed port on 127.0.0.1, so that a request meant for another host (a
// built-in URL, a redirect, a name in a fixture) fails there, without even
// a DNS look-up, instead of leaving the machine. Loopback goes direct.
inline constexpr const char* kDeadProxy = "http://127.0.0.1:9";
inline constexpr const char* kLoopbackHosts = "127.0.0.0/8,localhost,::1,[::1]";
// The variables that set it, as libcurl reads them (http_proxy only in lower
// case; HTTP_PROXY is left unset, as curl ignores it).
std::map<std::string, std::string> deadProxyVariables();

// A temporary folder under $TMPDIR (or /tmp), removed with everything in it
// at destruction, even where a test took permissions away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Writes name (relative to the folder), creating its parent folders.
    void write(const std::string& name, const std::string& content) const;

private:
    std::string path_;
};

// Environment variables set (a value) or unset (nullopt) for one scope; the
// values from before come back at destruction.
class ScopedEnv {
public:
    ScopedEnv() = default;
    ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars);
    explicit ScopedEnv(const std::map<std::string, std::string>& vars);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void set(const std::string& name, const std::optional<std::string>& value);

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

// Gives env exactly these environment variables: nothing of the process's
// own environment reaches the run, and the process's stays as it is.
void setEnvironment(cmd::Env& env, std::map<std::string, std::string> vars);

// An Env for a test that builds one itself: its streams, and as its whole
// environment an empty configuration folder of its own, so that neither the
// shell the tests run in nor the user's own settings reach it.
struct IsolatedEnv {
    TempDir config;
    std::ostringstream out, err;
    cmd::Env env{out, err};
    IsolatedEnv() { setEnvironment(env, {{"XDG_CONFIG_HOME", config.path()}}); }
};

// The whole file, "" when it cannot be read.
std::string readFile(const std::string& path);
// Replaces the file's contents and sets its permission bits.
void writeFile(const std::string& path, const std::string& content, mode_t mode = 0644);
// The permission bits of path, or (mode_t)-1 when it does not exist.
mode_t permBits(const std::string& path);
// Whether something (a link included) is at path.
bool exists(const std::string& path);

// Saves c as the credentials file of the configuration home xdgConfigHome
// (xdgConfigHome/trellisfab/credentials.json), through credentials::Save.
void saveCredentials(const std::string& xdgConfigHome, const credentials::Credentials& c);
// The same for a logged-in user: version 1, the token and the API URL.
void writeCredentials(const std::string& xdgConfigHome, const std::string& token, const std::string& apiURL);

// A syntactically valid unsigned JWT with the given payload JSON:
// base64url({"alg":"none"}) "." base64url(payload) ".sig", no padding.
std::string makeJWT(const std::string& payloadJSON);

// A loopback port on which nothing listens (bound, then released).
int closedPort();

// A monotonic clock that only pauses move forward; every pause asked for is
// recorded. attach() points an Env's clock and pauses at it; the clock must
// outlive the run.
class FakeClock {
public:
    cmd::Clock::time_point now() const { return start_ + std::chrono::duration_cast<cmd::Clock::duration>(elapsed_); }
    void sleep(std::chrono::nanoseconds d);
    void attach(cmd::Env& env);

    std::vector<std::chrono::nanoseconds> sleeps;

private:
    cmd::Clock::time_point start_ = cmd::Clock::now();
    std::chrono::nanoseconds elapsed_{0};
};

}  // namespace testsupport
