#include "support/fixtures.h"

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "util/base64url.h"

namespace testsupport {

namespace fs = std::filesystem;

namespace {

// Replaces the contents; a file that was there keeps its permission bits.
void writeBytes(const std::string& path, const std::string& content) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!f) throw std::runtime_error("cannot write " + path);
}

// libcurl reads the proxy variables from the process itself, past Env: a
// proxy set in the developer's shell would send the tests' loopback requests
// elsewhere, and no proxy at all would let a request for another host leave
// the machine. The in-process runs get the dead proxy; tests that want a
// proxy of their own give it to a child process.
[[maybe_unused]] const bool kDeadProxySet = [] {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
        ::unsetenv(name);
    for (const auto& [name, value] : deadProxyVariables()) ::setenv(name.c_str(), value.c_str(), 1);
    return true;
}();

}  // namespace

std::map<std::string, std::string> deadProxyVariables() {
    return {{"http_proxy", kDeadProxy}, {"https_proxy", kDeadProxy}, {"HTTPS_PROXY", kDeadProxy},
            {"all_proxy", kDeadProxy},  {"ALL_PROXY", kDeadProxy},   {"no_proxy", kLoopbackHosts},
            {"NO_PROXY", kLoopbackHosts}};
}

// ---------------------------------------------------------------- TempDir

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the folder would land in the file system root.
    std::string tmpl = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/trellisfab-test-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a null
    // byte.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    path_ = buf.data();
}

TempDir::~TempDir() {
    // Errors go into ec because a destructor must not throw; removal is best effort.
    std::error_code ec;
    // A test may have taken permissions away; give them back so removal works.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The iterator enters a folder only when it is incremented, so permissions returned here
        // are in time for the descent. Links are left out because fs::permissions would follow
        // them and could change a folder outside.
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The walk covers only what lies below path_, not the folder itself.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& content) const {
    fs::path p = fs::path(path_) / name;
    // A name such as "a/b.txt" gets its folder created first.
    fs::create_directories(p.parent_path());
    writeBytes(p.string(), content);
}

// ---------------------------------------------------------------- ScopedEnv

ScopedEnv::ScopedEnv(std::initializer_list<std::pair<const char*, std::optional<std::string>>> vars) {
    for (const auto& [name, value] : vars) set(name, value);
}

ScopedEnv::ScopedEnv(const std::map<std::string, std::string>& vars) {
    for (const auto& [name, value] : vars) set(name, value);
}

ScopedEnv::~ScopedEnv() {
    // A variable that was not set before is removed again, not left as an empty string.
    for (const auto& [name, value] : saved_) {
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
    // The first value seen is the one to restore.
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name.c_str());
        // With A unset at first, setting it to "1" and then "2" keeps the saved nullopt, so the
        // destructor removes A instead of restoring "1".
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
}

void setEnvironment(cmd::Env& env, std::map<std::string, std::string> vars) {
    env.getenv = [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
        auto it = vars.find(name);
        if (it == vars.end()) return std::nullopt;
        return it->second;
    };
}

// ---------------------------------------------------------------- files

std::string readFile(const std::string& path) {
    // A file that cannot be opened reads as an empty string; use exists to tell the two apart.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::string& path, const std::string& content, mode_t mode) {
    writeBytes(path, content);
    // An explicit chmod gives the exact mode, free of the umask, and also applies to a file that
    // was already there.
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
}

mode_t permBits(const std::string& path) {
    struct stat st {};
    // stat follows links, so the bits are those of the target. The failure value lies outside
    // 07777 and cannot be confused with real bits.
    if (::stat(path.c_str(), &st) != 0) return static_cast<mode_t>(-1);
    return st.st_mode & 07777;
}

bool exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so a dangling link counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------- credentials and tokens

void saveCredentials(const std::string& xdgConfigHome, const credentials::Credentials& c) {
    if (auto st = credentials::Save(xdgConfigHome + "/trellisfab", c); !st) throw std::runtime_error("saving credentials: " + st.error().text());
}

void writeCredentials(const std::string& xdgConfigHome, const std::string& token, const std::string& apiURL) {
    credentials::Credentials c;
    c.Version = 1;
    c.Token = token;
    c.APIURL = apiURL;
    saveCredentials(xdgConfigHome, c);
}

std::string makeJWT(const std::string& payloadJSON) {
    // The signature part is a fixed text, so the token suits only code that reads the payload
    // without verifying it.
    return util::base64urlEncode(R"({"alg":"none"})") + "." + util::base64urlEncode(payloadJSON) + ".sig";
}

// ---------------------------------------------------------------- network

int closedPort() {
    // Binding to port 0 makes the system choose a port, and getsockname reads it back. The socket
    // never listens and is closed before returning, so connections are refused as long as nothing
    // else takes the port.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0;
    ::close(fd);
    if (!ok) throw std::runtime_error("no free loopback port");
    return ntohs(a.sin_port);
}

// ---------------------------------------------------------------- clock

void FakeClock::sleep(std::chrono::nanoseconds d) {
    // Each request is recorded, but only positive ones move the clock: sleeps of 2 s, 0 and -1 s
    // leave three entries and 2 s elapsed.
    sleeps.push_back(d);
    if (d.count() > 0) elapsed_ += d;
}

void FakeClock::attach(cmd::Env& env) {
    // Both functions capture this, so the clock must outlive their use through env.
    env.now = [this] { return now(); };
    env.sleep = [this](std::chrono::nanoseconds d) { sleep(d); };
}

}  // namespace testsupport
