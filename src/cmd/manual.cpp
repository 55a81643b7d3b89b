#include "cmd/manual.h"

#include <cerrno>
#include <fstream>

#include "cmd/env.h"
#include "cmd/root.h"
#include "util/os_error.h"

namespace cmd {

cli::ManualInfo manualInfo(std::string date) {
    cli::ManualInfo info;
    info.source = std::string("trellisfab ") + kVersion;
    info.date = std::move(date);
    info.exitStatus = [](const cli::Command& c) -> std::vector<cli::ManEntry> {
        if (!c.handler) {
            return {{"0", "The help was shown (also for an unknown word after a command group)."},
                    {"1", "The command line was refused."}};
        }
        std::vector<cli::ManEntry> codes{{"0", "Success."}, {"1", "Any error, a refused command line included."}};
        if (c.commandPath() == "trellisfab project status") codes.push_back({"2", "The import is still in progress."});
        return codes;
    };
    info.environment = {
        {"TRELLISFAB_API_URL", "API base URL, when --api-url is not given (before the one stored at login)."},
        {"TRELLISFAB_LOGIN_URL", "Login URL for browser auth, when --login-url is not given."},
        {"TRELLISFAB_TOKEN", "API token to use instead of the stored credentials."},
        {"XDG_CONFIG_HOME", "Folder that holds the trellisfab configuration folder (default: ~/.config)."},
        {"HTTPS_PROXY, HTTP_PROXY, NO_PROXY", "Proxies for the API, the uploads and the update download."},
    };
    info.files = {
        {"$XDG_CONFIG_HOME/trellisfab/credentials.json",
         "The token and the endpoints stored by auth login (readable by its owner only); auth logout removes it."},
    };
    return info;
}

void addManual(cli::Command& root) {
    auto c = std::make_unique<cli::Command>();
    c->use = "__manpages <dir> [date]";
    c->shortHelp = "Write the manual pages of every command";
    c->hidden = true;
    c->handler = [](cli::Command& self, const cli::Args& args) -> util::Status {
        if (args.empty() || args.size() > 2) return util::fail(util::errorf("accepts 1 or 2 arg(s), received {}", args.size()));
        for (const auto& page : cli::manPages(self.root(), manualInfo(args.size() > 1 ? args[1] : ""))) {
            const std::string path = args[0] + "/" + page.name + ".1";
            std::ofstream f(path, std::ios::binary | std::ios::trunc);
            if (f) f << page.text;
            if (!f.flush()) return util::fail(util::errorf("writing {}: {}", path, util::osErrorText(errno)));
        }
        return {};
    };
    root.add(std::move(c));
}

}  // namespace cmd
