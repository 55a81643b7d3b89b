// trellisfab-devserver: a local development platform that answers the API of
// the trellisfab command-line client on one loopback port.
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>

#include <fmt/format.h>

#include "cli/command.h"
#include "server.h"

namespace {

// Development-only signing secret, used when neither --token-secret nor
// TRELLISFAB_DEVSERVER_SECRET is given. Anyone who reads this file can mint
// tokens with it, so it is fit for local development and nothing else.
constexpr const char* kDevelopmentSecret = "trellisfab-devserver-development-secret-not-for-production";

// The flags as typed; numbers and the address are checked once parsing is done.
struct Flags {
    std::string listen = "127.0.0.1:8787";
    std::string tokenSecret;
    std::string seed;
    std::string dataDir;
    // Numbers stay text here so that numberFlag can quote what was typed in its message.
    std::string importSeconds = "3";
    bool autoApprove = false;
    std::string maxBodyMb = "1024";
    std::string maxJsonKb = "1024";
    std::string releaseDir;
    std::string releaseExe;
    std::string tokenHours = "24";
    bool printToken = false;
    bool quiet = false;
};

// std::stod stops at the first character it cannot use, so used is compared with the whole length:
// 1.5 passes, 3x does not. It throws on text such as abc or an empty string, which the catch turns
// into nullopt. The negated comparison refuses NaN as well as negative values.
std::optional<double> number(const std::string& s) {
    try {
        size_t used = 0;
        double v = std::stod(s, &used);
        if (used != s.size() || !(v >= 0)) return std::nullopt;
        return v;
    } catch (...) {
        return std::nullopt;
    }
}

// The client built beside this executable (build/trellisfab next to
// build/trellisfab-devserver), when there is one.
std::string builtClientBesideUs() {
    // The error_code overloads keep file system failures from throwing; an unreadable link or an
    // absent client gives an empty string, which means no release by default.
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    auto client = self.parent_path() / "trellisfab";
    return std::filesystem::is_regular_file(client, ec) ? client.string() : std::string();
}

util::Result<double> numberFlag(const char* name, const std::string& value) {
    auto n = number(value);
    if (!n) return util::fail(util::errorf("--{} wants a non-negative number, got {:?}", name, value));
    return *n;
}

// The server's configuration from the flags and the environment.
util::Result<devserver::Config> configFrom(const cli::Command& cmd, const Flags& f) {
    auto given = [&](std::string_view name) {
        for (const auto& flag : cmd.flags)
            if (flag.name == name) return flag.changed;
        return false;
    };
    devserver::Config c;
    auto colon = f.listen.rfind(':');
    if (colon == std::string::npos) return util::fail(util::errorf("--listen wants HOST:PORT, got {:?}", f.listen));
    auto port = number(f.listen.substr(colon + 1));
    if (!port || *port != static_cast<int>(*port) || *port > 65535) return util::fail(util::errorf("--listen: invalid port in {:?}", f.listen));
    c.host = f.listen.substr(0, colon);
    c.port = static_cast<int>(*port);

    for (auto [name, value] : {std::pair{"token-secret", &f.tokenSecret}, {"seed", &f.seed}, {"data-dir", &f.dataDir},
                               {"release-dir", &f.releaseDir}, {"release-exe", &f.releaseExe}}) {
        if (given(name) && value->empty()) return util::fail(util::errorf("--{} must not be empty", name));
    }
    c.seedPath = f.seed;
    c.dataDir = f.dataDir;
    c.releaseDir = f.releaseDir;
    c.releaseExe = f.releaseExe;
    if (c.releaseDir.empty() && c.releaseExe.empty()) c.releaseExe = builtClientBesideUs();
    c.autoApprove = f.autoApprove;

    c.importSeconds = TF_TRY(numberFlag("import-seconds", f.importSeconds));
    c.maxBodyBytes = static_cast<uint64_t>(TF_TRY(numberFlag("max-body-mb", f.maxBodyMb)) * 1024 * 1024);
    c.maxJsonBytes = static_cast<uint64_t>(TF_TRY(numberFlag("max-json-kb", f.maxJsonKb)) * 1024);
    c.tokenTtlSeconds = static_cast<int64_t>(TF_TRY(numberFlag("token-hours", f.tokenHours)) * 3600);

    if (!f.tokenSecret.empty()) {
        c.tokenSecret = f.tokenSecret;
    } else if (const char* env = std::getenv("TRELLISFAB_DEVSERVER_SECRET"); env && *env) {
        c.tokenSecret = env;
    }
    return c;
}

// Serves until SIGINT or SIGTERM.
util::Status serve(devserver::Config config, bool printToken, bool quiet) {
    if (config.tokenSecret.empty()) {
        config.tokenSecret = kDevelopmentSecret;
        std::cerr << "trellisfab-devserver: warning: using the built-in development token secret; anyone can forge tokens "
                     "with it. Set --token-secret or TRELLISFAB_DEVSERVER_SECRET for anything but local development.\n";
    }
    if (!quiet) config.log = &std::cerr;

    // Signals are taken by a dedicated thread, so that the server is stopped
    // outside of a signal handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (printToken) config.port = 0;
    auto server = TF_TRY(devserver::Server::Open(config));
    if (printToken) {
        std::cout << server->IssueToken(server->store().DefaultUser()) << "\n";
        return {};
    }

    std::cout << "listening on " << server->baseURL() << std::endl;
    auto user = server->store().DefaultUser();
    std::cerr << fmt::format("trellisfab-devserver: login page {}/platform/v1/auth/cli signs in {} (user {}){}\n", server->baseURL(),
                             user.Name, user.ID, config.autoApprove ? " without asking" : "");
    if (const auto* release = server->release())
        std::cerr << fmt::format("trellisfab-devserver: release base URL {}/releases/latest serves {}\n", server->baseURL(), release->path());

    devserver::Server* raw = server.get();
    std::thread waiter([raw, signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        raw->Stop();
    });
    raw->Run();
    // Run also ends when the server fails; wake the waiter in that case.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    std::cerr << "trellisfab-devserver: stopped\n";
    return {};
}

// The command: its help, its flags bound to f, and a handler that records
// in started whether it got past checking its flags.
std::unique_ptr<cli::Command> command(Flags& f, bool& started) {
    auto c = std::make_unique<cli::Command>();
    c->use = "trellisfab-devserver";
    c->shortHelp = "Local development platform for the trellisfab command-line client";
    c->longHelp = R"(A local development platform for the trellisfab command-line client: the API
under /v1 and /platform/v1, the browser login page, presigned storage uploads
and release downloads, on one loopback port. State lives in memory, seeded
from a JSON fixture, unless --data-dir is given.

The first line on standard output is always "listening on http://HOST:PORT".
The token secret comes from --token-secret, else the environment variable
TRELLISFAB_DEVSERVER_SECRET, else a built-in development secret (with a
warning).)";
    c->examples = {"  trellisfab-devserver --listen 127.0.0.1:0 --auto-approve --import-seconds 1",
                   "  trellisfab-devserver --data-dir ./devserver-state"};
    c->exactArgs = 0;
    struct TextFlag {
        const char* name;
        std::string* value;
        const char* help;
    };
    const TextFlag textFlags[] = {
        {"listen", &f.listen, "address to listen on; only loopback addresses are accepted; port 0 picks a free port"},
        {"token-secret", &f.tokenSecret, "secret that signs tokens and upload URLs"},
        {"seed", &f.seed,
         "seed fixture, read when --data-dir holds no saved state (default: the copy of devserver/fixtures/seed.json built into "
         "this executable)"},
        {"data-dir", &f.dataDir, "keep state (DIR/state.json) and uploads (DIR/objects/) across restarts; without it everything is in memory"},
        {"import-seconds", &f.importSeconds, "time an import takes from queued through processing to complete or failed; 0 = immediate"},
        {"max-body-mb", &f.maxBodyMb, "largest storage upload in MiB"},
        {"max-json-kb", &f.maxJsonKb, "largest API request body in KiB"},
        {"release-exe", &f.releaseExe,
         "executable served as the latest release, with its SHA256SUMS, under /releases/latest/ (default: the trellisfab "
         "executable in this executable's folder, if there is one)"},
        {"release-dir", &f.releaseDir, "serve DIR/linux/amd64/trellisfab (or DIR/trellisfab-linux-amd64, DIR/trellisfab) as the release instead of --release-exe"},
        {"token-hours", &f.tokenHours, "lifetime of issued tokens in hours"},
    };
    for (const auto& t : textFlags) c->addFlag(cli::textFlag(t.name, "", t.value, t.help));
    c->addFlag(cli::switchFlag("auto-approve", "", &f.autoApprove, "the login page redirects with a token at once"));
    c->addFlag(cli::switchFlag("print-token", "", &f.printToken, "print a fresh token for the seed's default user and exit"));
    c->addFlag(cli::switchFlag("quiet", "", &f.quiet, "do not log requests on standard error"));
    c->handler = [&f, &started](cli::Command& self, const cli::Args&) -> util::Status {
        auto config = TF_TRY(configFrom(self, f));
        started = true;
        return serve(std::move(config), f.printToken, f.quiet);
    };
    return c;
}

}  // namespace

int main(int argc, char** argv) {
    // Declared before root, which keeps references to both variables, so they are destroyed after
    // it.
    Flags flags;
    bool started = false;
    auto root = command(flags, started);
    // A mistake in the flags is told in one line, with a pointer to --help.
    root->setUsageOnFailure(false);
    auto st = cli::execute(*root, cli::Args(argv + 1, argv + argc), cli::Streams{std::cout, std::cerr}, "");
    if (st) return 0;
    // Flag mistakes end with 2, failures of the server itself with 1.
    if (!started) {
        std::cerr << "trellisfab-devserver: " << st.error().text() << " (see --help)\n";
        return 2;
    }
    std::cerr << "trellisfab-devserver: " << st.error().text() << "\n";
    return 1;
}
