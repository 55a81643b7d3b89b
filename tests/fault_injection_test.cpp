// Faults end to end: the built trellisfab against servers that misbehave on
// the wire, a storage that fails before it accepts, a proxy from the
// environment, a broken or full configuration folder, an interrupt in the
// middle of the work, and many logins at once. Each case checks the exit
// code, the kind of report, that nothing reached standard output, and that
// the stored credentials are exactly as they were (or, for the logins, whole
// and valid).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "credentials/credentials.h"
#include "json/record.h"
#include "support/child_process.h"
#include "support/devserver_process.h"
#include "support/harness.h"
#include "support/scripted_server.h"

using namespace testsupport;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

// A loopback listener that hands each connection, once its request head has
// arrived, to a script writing whatever bytes it likes. Connections are
// served one after the other, as the client sends its requests.
class WireServer {
public:
    using Script = std::function<void(int fd, const std::string& head, const WireServer& self)>;

    explicit WireServer(Script script) : script_(std::move(script)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 64) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error(std::string("raw server: ") + std::strerror(errno));
        port_ = ntohs(a.sin_port);
        if (::pipe2(stop_, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        thread_ = std::thread([this] { serve(); });
    }
    ~WireServer() {
        (void)!::write(stop_[1], "x", 1);
        thread_.join();
        ::close(fd_);
        ::close(stop_[0]);
        ::close(stop_[1]);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> heads() const {
        std::lock_guard lock(mu_);
        return heads_;
    }

private:
    void serve() {
        for (;;) {
            pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) continue;
            if (p[1].revents != 0) return;
            int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            std::string head = readHead(c);
            {
                std::lock_guard lock(mu_);
                heads_.push_back(head);
            }
            if (!head.empty()) script_(c, head, *this);
            ::close(c);
        }
    }

    static std::string readHead(int c) {
        std::string buf;
        char tmp[4096];
        while (buf.find("\r\n\r\n") == std::string::npos && buf.size() < 64 * 1024) {
            pollfd p{c, POLLIN, 0};
            if (::poll(&p, 1, 10'000) <= 0) return "";
            ssize_t n = ::recv(c, tmp, sizeof tmp, 0);
            if (n <= 0) return "";
            buf.append(tmp, static_cast<size_t>(n));
        }
        return buf;
    }

    Script script_;
    int fd_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<std::string> heads_;
};

void sendText(int fd, const std::string& s) { (void)!::send(fd, s.data(), s.size(), MSG_NOSIGNAL); }

// Closes with a reset instead of an orderly end.
void resetConnection(int fd) {
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

std::string response(const std::string& statusLine, const std::string& body, const std::string& extra = "",
                     const std::string& contentType = "application/json") {
    return "HTTP/1.1 " + statusLine + "\r\nContent-Type: " + contentType + "\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

constexpr const char* kWorkspaces = R"({"workspaces":[{"id":1,"slug":"team","name":"Team"}]})";
constexpr const char* kCreated = R"({"projectId":77,"revisionId":501,"statusUrl":"/v1/projects/77/status"})";

// The upload-URL answer with one slot for board.kicad_pcb at storageURL.
std::string oneUploadSlot(const std::string& storageURL) {
    return R"({"sessionId":"s1","uploads":[{"filename":"board.kicad_pcb","uploadUrl":")" + storageURL +
           R"(","objectKey":"k/board","headers":[]}]})";
}

// The part of a request head's first line after the method: the target.
std::string requestTarget(const std::string& head) {
    size_t s1 = head.find(' '), s2 = head.find(' ', s1 + 1);
    return head.substr(s1 + 1, s2 - s1 - 1);
}

// The report after the usage text that some commands show first.
std::string report(const std::string& err) {
    if (!err.starts_with("Usage:")) return err;
    size_t at = err.find("\n\nError: ");
    return at == std::string::npos ? err : err.substr(at + 2);
}

bool hasAuthorization(const std::string& head) {
    std::string lower;
    for (char c : head) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower.find("\r\nauthorization:") != std::string::npos;
}

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> namesIn(const std::string& folder) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A one-way signal between a server script and the test, waited for with
// a bound so that a case that goes wrong fails instead of hanging.
class Flag {
public:
    void set() {
        std::lock_guard lock(mu_);
        set_ = true;
        cv_.notify_all();
    }
    bool waitFor(std::chrono::milliseconds d) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, d, [this] { return set_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool set_ = false;
};

// Sets a flag when the scope ends, however it ends: a script waiting on it
// lets its server stop.
struct SetOnExit {
    Flag& flag;
    ~SetOnExit() { flag.set(); }
};

// A configuration home with a logged-in user for apiURL, and the options
// that run the executable against it.
struct LoggedIn {
    TempDir home;
    std::string token = makeJWT(R"({"sub":"u1","name":"Fault Test","exp":4102444800})");
    std::string stored;
    ExeOptions opts;

    explicit LoggedIn(const std::string& apiURL) {
        writeCredentials(home.file("config"), token, apiURL);
        stored = readFile(credentialsPath());
        opts.env = {{"HOME", home.path()}, {"XDG_CONFIG_HOME", home.file("config")}, {"TRELLISFAB_API_URL", apiURL}};
        opts.timeout = std::chrono::seconds(60);
    }
    std::string credentialsPath() const { return home.file("config/trellisfab/credentials.json"); }
};

// ---------------------------------------------------------------- faults on the wire

struct WireFault {
    const char* name;
    WireServer::Script script;
    const char* reportType;  // the report's "Type:" line, or "" for a plain "Error: " report
    const char* detail = "";  // a line the report must hold besides
};

// Test listings show the case by its name, not as raw bytes.
void PrintTo(const WireFault& f, std::ostream* os) { *os << f.name; }

class WireFaults : public ::testing::TestWithParam<WireFault> {};

TEST_P(WireFaults, FailWithTheirReportAndLeaveCredentialsAlone) {
    const WireFault& f = GetParam();
    WireServer srv(f.script);
    LoggedIn user(srv.url());

    auto r = runExe({"workspace", "list"}, user.opts);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.out, IsEmpty());
    EXPECT_THAT(report(r.err), StartsWith("Error: "));
    if (*f.reportType != '\0') EXPECT_THAT(r.err, HasSubstr(std::string("\nType: ") + f.reportType + "\n"));
    else EXPECT_THAT(r.err, ::testing::Not(HasSubstr("\nType: ")));
    EXPECT_THAT(r.err, HasSubstr(f.detail));
    EXPECT_EQ(readFile(user.credentialsPath()), user.stored);
}

const std::string kHTMLPage =
    "<!DOCTYPE html>\n<html>\n<head><title>502 Bad Gateway</title></head>\n<body>\n"
    "<center><h1>502 Bad Gateway</h1></center>\n<hr><center>edge</center>\n</body>\n</html>\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, WireFaults,
    ::testing::Values(
        // Half the announced body, then a reset.
        WireFault{"ResetInTheMiddleOfTheBody",
                  [](int fd, const std::string&, const WireServer&) {
                      const std::string body = kWorkspaces;
                      sendText(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                       std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() / 2));
                      std::this_thread::sleep_for(std::chrono::milliseconds(100));
                      resetConnection(fd);
                  },
                  "API_UNREACHABLE"},
        // The head and part of the body, a pause, then an orderly close.
        WireFault{"StallThenClose",
                  [](int fd, const std::string&, const WireServer&) {
                      const std::string body = kWorkspaces;
                      sendText(fd, "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                                       body.substr(0, 10));
                      std::this_thread::sleep_for(std::chrono::seconds(2));
                  },
                  "API_UNREACHABLE"},
        // A whole answer whose JSON stops in the middle: not the network's fault.
        WireFault{"TruncatedJSON",
                  [](int fd, const std::string&, const WireServer&) {
                      sendText(fd, response("200 OK", R"({"workspaces":[{"id":1,"slug":"te)"));
                  },
                  ""},
        WireFault{"ServerErrorWithHTMLPage",
                  [](int fd, const std::string&, const WireServer&) {
                      sendText(fd, response("502 Bad Gateway", kHTMLPage, "", "text/html"));
                  },
                  "API_RESPONSE_ERROR",
                  "\nStatus: 502 Bad Gateway\nResponse: <!DOCTYPE html> <html> <head><title>502 Bad Gateway</title>"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FaultInjection, ConnectionRefused) {
    LoggedIn user("http://127.0.0.1:" + std::to_string(closedPort()));
    auto r = runExe({"workspace", "list"}, user.opts);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.out, IsEmpty());
    EXPECT_THAT(report(r.err), StartsWith("Error: could not reach the TrellisFab API.\nType: API_UNREACHABLE\n"));
    EXPECT_THAT(r.err, HasSubstr("connection refused"));
    EXPECT_EQ(readFile(user.credentialsPath()), user.stored);
}

TEST(FaultInjection, RedirectLoopStopsAfterALimit) {
    WireServer srv([](int fd, const std::string&, const WireServer& self) {
        sendText(fd, response("302 Found", "", "Location: " + self.url() + "/v1/workspaces\r\n"));
    });
    LoggedIn user(srv.url());
    auto r = runExe({"workspace", "list"}, user.opts);
    EXPECT_EQ(r.exitCode, 1);
    // The first request and at most ten redirects.
    EXPECT_GE(srv.heads().size(), 2u);
    EXPECT_LE(srv.heads().size(), 11u);
}

TEST(FaultInjection, RedirectToAnotherOriginDoesNotCarryTheToken) {
    WireServer other([](int fd, const std::string&, const WireServer&) { sendText(fd, response("200 OK", kWorkspaces)); });
    WireServer api([&](int fd, const std::string&, const WireServer&) {
        sendText(fd, response("307 Temporary Redirect", "", "Location: " + other.url() + "/v1/workspaces\r\n"));
    });
    LoggedIn user(api.url());
    auto r = runExe({"workspace", "list"}, user.opts);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("team"));
    ASSERT_EQ(api.heads().size(), 1u);
    EXPECT_TRUE(hasAuthorization(api.heads()[0])) << api.heads()[0];
    ASSERT_EQ(other.heads().size(), 1u);
    EXPECT_FALSE(hasAuthorization(other.heads()[0])) << other.heads()[0];
}

// ---------------------------------------------------------------- output to a full device

// The executable itself, its standard output on /dev/full (as on a full
// disk): the listing and its JSON both fail with the system's reason.
TEST(FaultInjection, OutputToAFullDeviceFails) {
    WireServer api([](int fd, const std::string&, const WireServer&) { sendText(fd, response("200 OK", kWorkspaces)); });
    LoggedIn user(api.url());
    ExeOptions viaShell = user.opts;
    viaShell.exe = "/bin/sh";
    for (const std::vector<std::string>& words : {std::vector<std::string>{"workspace", "list"},
                                                  std::vector<std::string>{"workspace", "list", "--json"}}) {
        SCOPED_TRACE(words.back());
        std::vector<std::string> args{"-c", "exec \"$0\" \"$@\" >/dev/full", TRELLISFAB_EXE};
        args.insert(args.end(), words.begin(), words.end());
        auto r = runExe(args, viaShell);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "Error: writing output: no space left on device\n");
    }
}

// ---------------------------------------------------------------- proxy from the environment

TEST(FaultInjection, ProxyFromTheEnvironmentIsUsedUnlessExcluded) {
    // The proxy answers itself; the API address is closed, so only a request
    // through the proxy can succeed.
    WireServer proxy([](int fd, const std::string&, const WireServer&) { sendText(fd, response("200 OK", kWorkspaces)); });
    const std::string apiURL = "http://127.0.0.1:" + std::to_string(closedPort());
    LoggedIn user(apiURL);

    ExeOptions viaProxy = user.opts;
    viaProxy.env["http_proxy"] = proxy.url();
    auto r = runExe({"workspace", "list"}, viaProxy);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("team"));
    ASSERT_EQ(proxy.heads().size(), 1u);
    EXPECT_EQ(requestTarget(proxy.heads()[0]), apiURL + "/v1/workspaces");

    ExeOptions excluded = viaProxy;
    excluded.env["no_proxy"] = "127.0.0.1";
    auto direct = runExe({"workspace", "list"}, excluded);
    EXPECT_EQ(direct.exitCode, 1);
    EXPECT_THAT(report(direct.err), StartsWith("Error: could not reach the TrellisFab API.\nType: API_UNREACHABLE\n"));
    EXPECT_EQ(proxy.heads().size(), 1u);
}

// A proxy that refuses the connection is named as the proxy: the API behind
// it was never asked, so neither its address nor "start the local API
// server" belongs in the report.
TEST(FaultInjection, ARefusedProxyIsNamedAsTheProxy) {
    WireServer api([](int fd, const std::string&, const WireServer&) { sendText(fd, response("200 OK", kWorkspaces)); });
    const int proxyPort = closedPort();
    const std::string proxyAddr = "127.0.0.1:" + std::to_string(proxyPort);
    struct Case {
        const char* variable;
        std::string value;
    };
    const Case cases[] = {{"http_proxy", "http://" + proxyAddr}, {"all_proxy", proxyAddr},
                          {"ALL_PROXY", "http://user:secret@" + proxyAddr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable);
        // localhost: the API's own refusal would bring the local server's hint.
        const std::string apiURL = "http://localhost:" + api.url().substr(api.url().rfind(':') + 1);
        LoggedIn user(apiURL);
        user.opts.env[c.variable] = c.value;
        auto r = runExe({"workspace", "list"}, user.opts);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(report(r.err),
                  "Error: could not reach the TrellisFab API.\nType: API_UNREACHABLE\nRequest: GET " + apiURL +
                      "/v1/workspaces\nCause: proxyconnect tcp: dial tcp " + proxyAddr +
                      ": connect: connection refused\nMeaning: no HTTP response was received from the API server.\n"
                      "Action: check the proxy that http_proxy, https_proxy or all_proxy names, or list the API's host "
                      "in no_proxy.\n");
        EXPECT_THAT(r.err, Not(HasSubstr("secret")));
    }
    EXPECT_TRUE(api.heads().empty());
}

// ---------------------------------------------------------------- configuration folder

TEST(FaultInjection, UnreadableConfigurationFolder) {
    LoggedIn user("http://127.0.0.1:" + std::to_string(closedPort()));
    ChildOptions opts;
    opts.env = user.opts.env;
    if (::geteuid() == 0) {
        // Permission bits do not stop root: the run goes to an unprivileged
        // user who owns the home, as a real user would.
        constexpr uid_t kNobody = 65534;
        std::error_code ec;
        ASSERT_EQ(::lchown(user.home.path().c_str(), kNobody, kNobody), 0);
        for (const auto& e : std::filesystem::recursive_directory_iterator(user.home.path(), ec))
            ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
        ASSERT_FALSE(ec) << ec.message();
        if (auto why = unreachableBy(kNobody, kNobody, TRELLISFAB_EXE, user.home.path()); !why.empty())
            GTEST_SKIP() << "no unprivileged run possible: " << why;
        opts.uid = kNobody;
        opts.gid = kNobody;
    }
    const std::string dir = user.home.file("config/trellisfab");
    ASSERT_EQ(::chmod(dir.c_str(), 0), 0);
    auto r = runChild({"workspace", "list"}, opts);
    ::chmod(dir.c_str(), 0700);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.out, IsEmpty());
    EXPECT_THAT(report(r.err), StartsWith("Error: "));
    EXPECT_THAT(r.err, HasSubstr("permission denied"));
    EXPECT_EQ(readFile(user.credentialsPath()), user.stored);
}

// A small memory file system on a folder for one test, unmounted on every
// way out of it.
class SmallMount {
public:
    SmallMount(std::string dir, const std::string& size) : dir_(std::move(dir)) {
        const std::string data = "size=" + size + ",mode=0700";
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, data.c_str()) == 0) mounted_ = true;
        else error_ = errno;
    }
    ~SmallMount() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallMount(const SmallMount&) = delete;
    SmallMount& operator=(const SmallMount&) = delete;

    bool mounted() const { return mounted_; }
    int error() const { return error_; }

private:
    std::string dir_;
    bool mounted_ = false;
    int error_ = 0;
};

// Writes to path until the file system has no byte left: whole pages first,
// then single bytes for the last partial page. Whether it ended on ENOSPC.
bool fillUp(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const std::string page(4096, 'f');
    while (::write(fd, page.data(), page.size()) == static_cast<ssize_t>(page.size())) {
    }
    while (::write(fd, "f", 1) == 1) {
    }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
}

TEST(FaultInjection, DiskFullWhileSavingCredentialsKeepsTheOldFile) {
    TempDir home;
    const std::string config = home.file("config");
    ASSERT_EQ(::mkdir(config.c_str(), 0700), 0);
    SmallMount mount(config, "64k");
    if (!mount.mounted() && (mount.error() == EPERM || mount.error() == EACCES))
        GTEST_SKIP() << "mounting a tmpfs is not allowed here: " << std::strerror(mount.error());
    ASSERT_TRUE(mount.mounted()) << std::strerror(mount.error());

    const std::string apiURL = "http://127.0.0.1:" + std::to_string(closedPort());
    writeCredentials(config, makeJWT(R"({"sub":"u1","name":"Old Login","exp":4102444800})"), apiURL);
    const std::string folder = config + "/trellisfab";
    const std::string stored = readFile(folder + "/credentials.json");
    ASSERT_FALSE(stored.empty());
    // The filler lives beside the folder, so the folder's listing shows what
    // the failed save left.
    ASSERT_TRUE(fillUp(config + "/filler"));

    ChildOptions opts;
    opts.env = {{"HOME", home.path()}, {"XDG_CONFIG_HOME", config}};
    opts.input = makeJWT(R"({"sub":"u2","name":"New Login","exp":4102444800})") + "\n";
    auto r = runChild({"auth", "login", "--with-token", "--api-url", apiURL}, opts);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_THAT(r.out, IsEmpty());
    EXPECT_THAT(report(r.err), StartsWith("Error: saving credentials: "));
    EXPECT_THAT(r.err, HasSubstr("no space left on device"));
    EXPECT_EQ(readFile(folder + "/credentials.json"), stored);
    EXPECT_THAT(namesIn(folder), ::testing::ElementsAre("credentials.json"));
}

// `auth login --with-token` over an old login, run as a child process: the
// folders, the command, and how long an undisturbed run lasts (the median
// of several, as the first run of a process on a busy machine can take
// several times as long as the rest: signals drawn over such a span mostly
// came after the run had ended).
struct LoginRuns {
    TempDir home;
    const std::string config = home.file("config");
    const std::string folder = config + "/trellisfab";
    const std::string apiURL = "http://127.0.0.1:" + std::to_string(closedPort());
    const std::vector<std::string> args{"auth", "login", "--with-token", "--api-url", apiURL};
    ChildOptions opts;

    LoginRuns() {
        writeOldLogin();
        opts.env = {{"HOME", home.path()}, {"XDG_CONFIG_HOME", config}};
        opts.input = makeJWT(R"({"sub":"u2","name":"New Login","exp":4102444800})") + "\n";
    }
    void writeOldLogin() const {
        writeCredentials(config, makeJWT(R"({"sub":"u1","name":"Old Login","exp":4102444800})"), apiURL);
    }
    std::chrono::microseconds medianSpan() const {
        std::vector<long long> spans;
        // From the moment a signal could first be sent (the child started)
        // to its end.
        for (int i = 0; i < 5; ++i) {
            Child whole(args, opts);
            const auto t0 = std::chrono::steady_clock::now();
            auto r = whole.wait(std::chrono::seconds(10));
            spans.push_back(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count());
            EXPECT_EQ(r.exitCode, 0) << r.err;
        }
        std::sort(spans.begin(), spans.end());
        return std::chrono::microseconds(spans[spans.size() / 2]);
    }
};

// An interrupt at any moment of a login leaves the old credentials or the
// new ones, whole, and never the temporary file that the new ones are
// written to first (it holds the token).
TEST(FaultInjection, InterruptAtRandomMomentsOfALoginSave) {
    LoginRuns login;
    const std::string& folder = login.folder;
    const std::string before = readFile(folder + "/credentials.json");
    const std::chrono::microseconds span = login.medianSpan();
    const std::string after = readFile(folder + "/credentials.json");
    ASSERT_NE(after, before);

    std::mt19937 rng(20261215);
    std::uniform_int_distribution<long long> when(0, span.count());
    // At least 60 runs, and more while fewer than 20 were cut short: on a
    // loaded machine a run can last several times the measured span, so
    // that most interrupts land after it ended.
    int interrupted = 0;
    for (int i = 0; i < 60 || (interrupted < 20 && i < 300); ++i) {
        login.writeOldLogin();
        ASSERT_EQ(readFile(folder + "/credentials.json"), before);
        Child child(login.args, login.opts);
        std::this_thread::sleep_for(std::chrono::microseconds(when(rng)));
        child.signal(SIGINT);
        auto r = child.wait(std::chrono::seconds(10));
        ASSERT_FALSE(r.killed) << "run " << i;
        if (r.signal == SIGINT) ++interrupted;
        else EXPECT_EQ(r.exitCode, 0) << "run " << i << ": " << r.err;
        const std::string now = readFile(folder + "/credentials.json");
        EXPECT_TRUE(now == before || now == after) << "run " << i << " left: " << now;
        EXPECT_THAT(namesIn(folder), ::testing::ElementsAre("credentials.json")) << "run " << i;
    }
    // Most runs must really have been cut short, or the loop showed nothing.
    EXPECT_GE(interrupted, 20);
}

// SIGKILL cannot be held back: a run killed while it saves may leave a copy
// of the token beside the file, and the next save (or a logout) removes it.
TEST(FaultInjection, KillsDuringALoginLeaveNoCopyOfTheTokenBehind) {
    LoginRuns login;
    const std::string& folder = login.folder;
    const ChildOptions& opts = login.opts;
    const std::chrono::microseconds span = login.medianSpan();
    std::mt19937 rng(20270101);
    std::uniform_int_distribution<long long> when(0, span.count());
    for (int i = 0; i < 60; ++i) {
        Child child(login.args, opts);
        std::this_thread::sleep_for(std::chrono::microseconds(when(rng)));
        child.signal(SIGKILL);
        child.wait(std::chrono::seconds(10));
        const std::string now = readFile(folder + "/credentials.json");
        EXPECT_THAT(now, HasSubstr("\"token\"")) << "run " << i << " left a broken file";
    }
    auto again = runChild(login.args, opts);
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_THAT(namesIn(folder), ::testing::ElementsAre("credentials.json"));

    // A copy left by a kill between naming it and renaming it: logout takes
    // it along with the file.
    writeFile(folder + "/.credentials.json.k1LLed", "{\"token\":\"copy\"}", 0600);
    auto out = runChild({"auth", "logout"}, opts);
    ASSERT_EQ(out.exitCode, 0) << out.err;
    EXPECT_THAT(namesIn(folder), IsEmpty());
}

TEST(FaultInjection, CredentialsPathIsAFolder) {
    TempDir home;
    ASSERT_EQ(::mkdir(home.file("config").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(home.file("config/trellisfab").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(home.file("config/trellisfab/credentials.json").c_str(), 0700), 0);
    ExeOptions opts;
    opts.env = {{"HOME", home.path()}, {"XDG_CONFIG_HOME", home.file("config")}};
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"workspace", "list"}, std::vector<std::string>{"auth", "status"}}) {
        auto r = runExe(args, opts);
        EXPECT_EQ(r.exitCode, 1) << args[0];
        EXPECT_THAT(r.out, IsEmpty());
        EXPECT_THAT(report(r.err), StartsWith("Error: "));
        EXPECT_THAT(r.err, HasSubstr("is a directory"));
    }
}

// ---------------------------------------------------------------- uploads

TEST(FaultInjection, StorageFailingTwiceThenAcceptingGetsTheFileOnTheThirdTry) {
    ScriptedServer srv;
    LoggedIn user(srv.url());
    TempDir design;
    design.write("board.kicad_pcb", "pcb bytes");
    srv.on("GET", "/v1/projects?workspace=t", reply(200, R"({"projects":[]})"));
    srv.on("POST", "/v1/projects/upload-urls", reply(200, oneUploadSlot(srv.url() + "/store/board")));
    srv.on("PUT", "/store/board", reply(503, "busy"));
    srv.on("PUT", "/store/board", reply(500, "<html>oops</html>"));
    srv.on("PUT", "/store/board", reply(200));
    srv.on("POST", "/v1/projects", reply(200, kCreated));

    auto r = runExe({"project", "create", "my-board", design.path(), "-w", "t"}, user.opts);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Project ID: 77\n");
    EXPECT_EQ(r.err, "Uploading 1 file(s)...\n"
                     "  retrying board.kicad_pcb (attempt 2/3)...\n"
                     "  retrying board.kicad_pcb (attempt 3/3)...\n"
                     "  uploaded board.kicad_pcb\n"
                     "Project created (ID: 77, revision: 501)\n"
                     "\nImport is processing.\nNext commands:\n"
                     "  trellisfab project watch 77\n  trellisfab project show 77\n");
    std::vector<std::string> seen;
    for (const auto& q : srv.requests()) {
        seen.push_back(q.method + " " + q.target);
        if (q.method == "PUT") {
            EXPECT_EQ(q.body, "pcb bytes");  // every try sends the whole file
        }
    }
    EXPECT_THAT(seen, ::testing::ElementsAre("GET /v1/projects?workspace=t", "POST /v1/projects/upload-urls",
                                             "PUT /store/board", "PUT /store/board", "PUT /store/board",
                                             "POST /v1/projects"));
    EXPECT_THAT(srv.unusedStubs(), IsEmpty());
    EXPECT_EQ(readFile(user.credentialsPath()), user.stored);
}

// ---------------------------------------------------------------- interrupted

// Waits until the server script says the child is stuck, interrupts it and
// waits for its end: a child that ignores the interrupt is killed after a
// few seconds and fails the case.
ChildResult interruptWhenStuck(const std::vector<std::string>& args, const LoggedIn& user, Flag& stuck) {
    ChildOptions opts;
    opts.env = user.opts.env;
    Child child(args, opts);
    const bool reached = stuck.waitFor(std::chrono::seconds(30));
    EXPECT_TRUE(reached) << "the child never got stuck where the case wants it";
    child.signal(SIGINT);
    return child.wait(std::chrono::seconds(5));
}

// Nothing written, nothing left: the interrupt ended the process itself
// (the program has no handler of its own), standard output is empty, and the
// configuration folder holds the credentials as they were and nothing else.
void expectCleanInterrupt(const ChildResult& r, const LoggedIn& user) {
    EXPECT_FALSE(r.killed) << "still running after the interrupt";
    EXPECT_EQ(r.signal, SIGINT) << "exit code " << r.exitCode << ": " << r.err;
    EXPECT_THAT(r.out, IsEmpty());
    EXPECT_EQ(readFile(user.credentialsPath()), user.stored);
    EXPECT_THAT(namesIn(user.home.file("config/trellisfab")), ::testing::ElementsAre("credentials.json"));
}

TEST(FaultInjection, InterruptDuringAnUploadThatStallsMidBody) {
    Flag stuck, release;
    // The storage takes the head and the first 64 KiB of the body, then
    // stops reading: with a file far larger than the socket buffers the
    // client is left in the middle of sending it.
    WireServer storage([&](int fd, const std::string& head, const WireServer&) {
        size_t got = head.size() - std::min(head.size(), head.find("\r\n\r\n") + 4);
        char buf[16384];
        while (got < 64 * 1024) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10'000) <= 0) break;
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        stuck.set();
        release.waitFor(std::chrono::seconds(30));
    });
    SetOnExit releaseStorage{release};
    ScriptedServer api;
    LoggedIn user(api.url());
    TempDir design;
    design.write("board.kicad_pcb", std::string(32 << 20, 'b'));
    api.on("GET", "/v1/projects?workspace=t", reply(200, R"({"projects":[]})"));
    api.on("POST", "/v1/projects/upload-urls", reply(200, oneUploadSlot(storage.url() + "/store/board")));

    auto r = interruptWhenStuck({"project", "create", "my-board", design.path(), "-w", "t"}, user, stuck);
    expectCleanInterrupt(r, user);
    EXPECT_EQ(r.err, "Uploading 1 file(s)...\n");
    for (const auto& q : api.requests()) EXPECT_NE(q.method + " " + q.target, "POST /v1/projects");
}

TEST(FaultInjection, InterruptDuringAStalledStatusPoll) {
    Flag stuck, release;
    WireServer api([&](int, const std::string& head, const WireServer&) {
        if (requestTarget(head) != "/v1/projects/77/status") return;
        stuck.set();
        release.waitFor(std::chrono::seconds(30));
    });
    SetOnExit releaseAPI{release};
    LoggedIn user(api.url());

    auto r = interruptWhenStuck({"project", "watch", "77"}, user, stuck);
    expectCleanInterrupt(r, user);
    EXPECT_THAT(r.err, IsEmpty());
}

// ---------------------------------------------------------------- many logins at once

#ifdef TRELLISFAB_DEVSERVER_EXE

TEST(FaultInjection, FiftyConcurrentLoginsLeaveOneWholeCredentialsFile) {
    DevServer server({"--auto-approve", "--token-secret", "fault-injection-secret"});
    ASSERT_FALSE(server.url().empty()) << "the development platform did not start";
    TempDir home;
    const ExeOptions opts = devServerClientOptions(server, home);

    // While the logins run, every read of the file must find a whole one.
    const std::string folder = home.file("config/trellisfab");
    std::atomic<bool> done{false};
    std::atomic<int> reads{0}, broken{0};
    std::thread reader([&] {
        while (!done) {
            std::string text = readFile(folder + "/credentials.json");
            if (text.empty()) continue;
            ++reads;
            if (!json::decodeStrict<credentials::Credentials>(text)) ++broken;
        }
    });

    constexpr int kRuns = 50;
    std::vector<std::future<RunResult>> runs;
    for (int i = 0; i < kRuns; ++i)
        runs.push_back(std::async(std::launch::async,
                                  [&] { return runExe({"auth", "login", "--login-url", server.url()}, opts); }));
    int ok = 0;
    for (auto& f : runs) {
        RunResult r = f.get();
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        ok += r.exitCode == 0;
    }
    EXPECT_EQ(ok, kRuns);
    done = true;
    reader.join();
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(broken.load(), 0);

    auto c = json::decodeStrict<credentials::Credentials>(readFile(folder + "/credentials.json"));
    ASSERT_TRUE(c.has_value()) << readFile(folder + "/credentials.json");
    EXPECT_EQ(c->Version, 1);
    EXPECT_FALSE(c->Token.empty());
    EXPECT_EQ(c->APIURL, server.url());
    EXPECT_EQ(permBits(folder + "/credentials.json"), 0600);
    // No temporary file of an interrupted save is left behind.
    EXPECT_THAT(namesIn(folder), ::testing::ElementsAre("credentials.json"));
}

#endif

}  // namespace
