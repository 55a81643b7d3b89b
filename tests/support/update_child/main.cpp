// Runs the self-update core in a process of its own, for the tests that
// signal or kill an update part-way and for bench/update.sh.
//
//   trellisfab_update_child [--uid N] RELEASE-BASE-URL EXECUTABLE-PATH
//   trellisfab_update_child --noop
//
// Progress lines go to standard error, a failure as "Error: <text>" with exit
// status 1. --uid drops to that user (and its own group) first; exit status
// 77 when that is not allowed. --noop only starts and ends, as a baseline for
// memory figures. Tests end it with SIGQUIT too: it never drops a core file.
#include <grp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "update/update.h"

int main(int argc, char** argv) {
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    if (argc == 2 && std::strcmp(argv[1], "--noop") == 0) return 0;
    int i = 1;
    if (argc == 5 && std::strcmp(argv[1], "--uid") == 0) {
        auto id = static_cast<uid_t>(std::strtoul(argv[2], nullptr, 10));
        if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(id)) != 0 || setuid(id) != 0) {
            std::cerr << "cannot switch to user " << id << ": " << std::strerror(errno) << "\n";
            return 77;
        }
        i = 3;
    }
    if (argc - i != 2) {
        std::cerr << "usage: " << argv[0] << " [--uid N] RELEASE-BASE-URL EXECUTABLE-PATH | --noop\n";
        return 2;
    }
    // The command reads SSL_CERT_* through its Env; here they come from
    // the process, as a run's Env has them.
    auto st = update::installLatest(argv[i], argv[i + 1], std::cerr, update::kPackageInfoDir,
                                    util::certificateEnvironment([](const char* name) -> std::optional<std::string> {
                                        const char* v = std::getenv(name);
                                        return v ? std::optional<std::string>(v) : std::nullopt;
                                    }));
    if (!st) {
        std::cerr << "Error: " << st.error().text() << "\n";
        return 1;
    }
    return 0;
}
