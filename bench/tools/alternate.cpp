// Runs several commands in turn, one run of each per round, and prints each
// one's median wall time. On a shared machine the load drifts within
// seconds; runs of one command after another (as a benchmark tool measures
// them by default) then compare different loads, runs in turn the same.
//
// Usage: alternate ROUNDS WARMUP FILE
// FILE: one command a line, its name and then each word of its argv,
// separated by tabs (an empty field is an empty word); standard output and
// standard error of the commands go to /dev/null. Prints "name<TAB>median
// seconds" a line, in the order of FILE; exits 1 when a command cannot be
// started or does not exit 0.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::string name;
    std::vector<std::string> words;
    std::vector<double> seconds;
};

std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, '\t')) out.push_back(field);
    if (!line.empty() && line.back() == '\t') out.emplace_back();
    return out;
}

bool runOnce(Command& c, const posix_spawn_file_actions_t& actions, bool keep) {
    std::vector<char*> argv;
    for (auto& w : c.words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "alternate: cannot start %s\n", argv[0]);
        return false;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "alternate: %s did not exit 0\n", c.name.c_str());
        return false;
    }
    if (keep) c.seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: alternate ROUNDS WARMUP FILE\n");
        return 2;
    }
    const int rounds = std::atoi(argv[1]), warmup = std::atoi(argv[2]);
    std::vector<Command> commands;
    std::ifstream file(argv[3]);
    for (std::string line; std::getline(file, line);) {
        auto fields = splitTabs(line);
        if (fields.size() < 2) continue;
        commands.push_back({fields[0], {fields.begin() + 1, fields.end()}, {}});
    }
    if (rounds < 1 || warmup < 0 || commands.empty()) {
        std::fprintf(stderr, "alternate: nothing to run\n");
        return 2;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    for (int r = 0; r < warmup + rounds; ++r) {
        for (auto& c : commands) {
            if (!runOnce(c, actions, r >= warmup)) return 1;
        }
    }
    for (auto& c : commands) {
        auto mid = c.seconds.begin() + static_cast<std::ptrdiff_t>(c.seconds.size() / 2);
        std::nth_element(c.seconds.begin(), mid, c.seconds.end());
        std::printf("%s\t%.9f\n", c.name.c_str(), *mid);
    }
    return 0;
}
