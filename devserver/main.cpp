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

#include "server.h"

namespace {

// Development-only signing secret, used when neither --token-secret nor
// TRELLISFAB_DEVSERVER_SECRET is given. Anyone who reads this file can mint
// tokens with it, so it is fit for local development and nothing else.
constexpr const char* kDevelopmentSecret = "trellisfab-devserver-development-secret-not-for-production";

// The fixture beside this source file.
std::string defaultSeedPath() {
    return (std::filesystem::path(__FILE__).parent_path() / "fixtures" / "seed.json").string();
}

constexpr const char* kUsage = R"(Usage: trellisfab-devserver [options]

A local development platform for the trellisfab command-line client: the API
under /v1 and /platform/v1, the browser login page, presigned storage uploads
and release downloads, on one loopback port. State lives in memory, seeded
from a JSON fixture, unless --data-dir is given.

Options:
  --listen HOST:PORT     address to listen on (default 127.0.0.1:8787); only
                         loopback addresses are accepted; port 0 picks a free
                         port. The first line on standard output is always
                         "listening on http://HOST:PORT".
  --token-secret SECRET  secret that signs tokens and upload URLs (default: the
                         environment variable TRELLISFAB_DEVSERVER_SECRET, else a
                         built-in development secret, with a warning)
  --seed FILE            seed fixture (default: {})
  --data-dir DIR         keep state (DIR/state.json) and uploads (DIR/objects/)
                         across restarts; without it everything is in memory
  --import-seconds N     time an import takes from queued through processing to
                         complete or failed (default 3; 0 = immediate)
  --auto-approve         the login page redirects with a token at once
  --max-body-mb N        largest storage upload in MiB (default 1024)
  --max-json-kb N        largest API request body in KiB (default 1024)
  --release-dir DIR      serve DIR/trellisfab-linux-amd64 (or DIR/trellisfab) and
                         its SHA256SUMS under /releases/latest/
  --token-hours N        lifetime of issued tokens in hours (default 24)
  --print-token          print a fresh token for the seed's default user and exit
  --quiet                do not log requests on standard error
  -h, --help             show this help and exit
)";

struct Options {
    devserver::Config config;
    bool printToken = false;
    bool quiet = false;
    bool help = false;
};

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

util::Result<Options> parseArgs(const std::vector<std::string>& args) {
    Options o;
    o.config.seedPath = defaultSeedPath();
    std::optional<std::string> secret;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> inlineValue;
        if (arg.starts_with("--")) {
            if (auto eq = arg.find('='); eq != std::string::npos) {
                inlineValue = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        auto value = [&]() -> util::Result<std::string> {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) return util::fail(util::errorf("option {} needs a value", arg));
            return args[++i];
        };
        auto flag = [&](bool& target) -> util::Status {
            if (inlineValue) return util::fail(util::errorf("option {} takes no value", arg));
            target = true;
            return {};
        };
        util::Status st;
        if (arg == "-h" || arg == "--help") {
            st = flag(o.help);
        } else if (arg == "--auto-approve") {
            st = flag(o.config.autoApprove);
        } else if (arg == "--print-token") {
            st = flag(o.printToken);
        } else if (arg == "--quiet") {
            st = flag(o.quiet);
        } else if (arg == "--listen") {
            auto v = value();
            if (!v) return util::fail(v.error());
            auto colon = v->rfind(':');
            if (colon == std::string::npos) return util::fail(util::errorf("--listen wants HOST:PORT, got {:?}", *v));
            auto port = number(v->substr(colon + 1));
            if (!port || *port != static_cast<int>(*port) || *port > 65535)
                return util::fail(util::errorf("--listen: invalid port in {:?}", *v));
            o.config.host = v->substr(0, colon);
            o.config.port = static_cast<int>(*port);
        } else if (arg == "--token-secret") {
            auto v = value();
            if (!v) return util::fail(v.error());
            if (v->empty()) return util::fail("--token-secret must not be empty");
            secret = *v;
        } else if (arg == "--seed" || arg == "--data-dir" || arg == "--release-dir") {
            auto v = value();
            if (!v) return util::fail(v.error());
            if (v->empty()) return util::fail(util::errorf("{} must not be empty", arg));
            (arg == "--seed" ? o.config.seedPath : arg == "--data-dir" ? o.config.dataDir : o.config.releaseDir) = *v;
        } else if (arg == "--import-seconds" || arg == "--max-body-mb" || arg == "--max-json-kb" || arg == "--token-hours") {
            auto v = value();
            if (!v) return util::fail(v.error());
            auto n = number(*v);
            if (!n) return util::fail(util::errorf("{} wants a non-negative number, got {:?}", arg, *v));
            if (arg == "--import-seconds") o.config.importSeconds = *n;
            else if (arg == "--max-body-mb") o.config.maxBodyBytes = static_cast<uint64_t>(*n * 1024 * 1024);
            else if (arg == "--max-json-kb") o.config.maxJsonBytes = static_cast<uint64_t>(*n * 1024);
            else o.config.tokenTtlSeconds = static_cast<int64_t>(*n * 3600);
        } else {
            return util::fail(util::errorf("unknown argument {:?} (see --help)", arg));
        }
        if (!st) return util::fail(st.error());
    }
    if (secret) {
        o.config.tokenSecret = *secret;
    } else if (const char* env = std::getenv("TRELLISFAB_DEVSERVER_SECRET"); env && *env) {
        o.config.tokenSecret = env;
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    auto parsed = parseArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed) {
        std::cerr << "trellisfab-devserver: " << parsed.error().text() << "\n";
        return 2;
    }
    Options& o = *parsed;
    if (o.help) {
        std::cout << fmt::format(fmt::runtime(std::string(kUsage)), defaultSeedPath());
        return 0;
    }
    if (o.config.tokenSecret.empty()) {
        o.config.tokenSecret = kDevelopmentSecret;
        std::cerr << "trellisfab-devserver: warning: using the built-in development token secret; anyone can forge tokens "
                     "with it. Set --token-secret or TRELLISFAB_DEVSERVER_SECRET for anything but local development.\n";
    }
    if (!o.quiet) o.config.log = &std::cerr;

    // Signals are taken by a dedicated thread, so that the server is stopped
    // outside of a signal handler.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (o.printToken) o.config.port = 0;
    auto server = devserver::Server::Open(o.config);
    if (!server) {
        std::cerr << "trellisfab-devserver: " << server.error().text() << "\n";
        return 1;
    }
    if (o.printToken) {
        std::cout << (*server)->IssueToken((*server)->store().DefaultUser()) << "\n";
        return 0;
    }

    std::cout << "listening on " << (*server)->baseURL() << std::endl;
    auto user = (*server)->store().DefaultUser();
    std::cerr << fmt::format("trellisfab-devserver: login page {}/platform/v1/auth/cli signs in {} (user {}){}\n", (*server)->baseURL(),
                             user.Name, user.ID, o.config.autoApprove ? " without asking" : "");

    devserver::Server* raw = server->get();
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
    return 0;
}
