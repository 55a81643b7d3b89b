#include "cmd/manual.h"

#include <cerrno>
#include <fstream>

#include <fmt/format.h>

#include "cmd/env.h"
#include "cmd/root.h"
#include "update/update.h"
#include "util/os_error.h"

namespace cmd {

cli::ManualInfo manualInfo(std::string date) {
    cli::ManualInfo info;
    info.source = fmt::format("trellisfab {}", kVersion);
    info.date = std::move(date);
    info.exitStatus = [](const cli::Command& c) -> std::vector<cli::ManEntry> {
        if (!c.handler) {
            return {{"0", c.parent() ? "The help was shown." : "The help or the version was shown."},
                    {"1", "The command line was refused, a word that names none of the commands included."}};
        }
        std::vector<cli::ManEntry> codes{{"0", "Success."}, {"1", "Any error, a refused command line included."}};
        if (c.commandPath() == "trellisfab project status") codes.push_back({"2", "The import is still in progress."});
        return codes;
    };
    info.details = [](const cli::Command& c) -> std::string {
        // The help of update is its summary alone; a page can say what a run
        // does to the installed file before anyone runs it.
        if (c.commandPath() != "trellisfab update") return "";
        return fmt::format("Downloads the latest published build for {}/{} from the release location, checks it\n",
                           update::kTargetOS, update::kTargetArch) +
               "against the SHA-256 checksum list published beside it, and renames it over the running\n"
               "executable file (symbolic links resolved) with the old file's permission bits. A download\n"
               "that does not match the list is removed and nothing is replaced.\n\n"
               "It needs no login and asks nothing: every run installs the build that the release location\n"
               "serves, even when it is the version already running. The new build runs from the next start.\n\n"
               "An executable that the system package manager installed is left alone: update it with the\n"
               "package manager instead.";
    };
    info.environment = {
        {"TRELLISFAB_API_URL", "API base URL, when --api-url is not given (before the one stored at login)."},
        {"TRELLISFAB_LOGIN_URL", "Login URL for browser auth, when --login-url is not given."},
        {"TRELLISFAB_TOKEN", "API token to use instead of the stored credentials."},
        {"TRELLISFAB_WORKSPACE",
         "Workspace of every command with --workspace when the flag is not given, before the workspace setting of "
         "trellisfab config (ignored when empty)."},
        {"XDG_CONFIG_HOME", "Folder that holds the trellisfab configuration folder (default: ~/.config)."},
        // libcurl reads these itself; the names are the ones it honours, so
        // HTTP_PROXY is missing on purpose (it ignores that spelling, which a
        // CGI environment lets a request set).
        {"https_proxy, HTTPS_PROXY", "Proxy for https URLs: the API, the uploads and the update download."},
        {"http_proxy", "Proxy for plain http URLs (such as a local development platform); the upper-case HTTP_PROXY "
                       "is ignored."},
        {"all_proxy, ALL_PROXY", "Proxy for a URL whose scheme has none of its own above."},
        {"no_proxy, NO_PROXY", "Comma-separated host names and domains reached without a proxy (* for all)."},
        {"SSL_CERT_FILE", "PEM file of the certificates to trust instead of the system's bundle (for a proxy that "
                          "re-signs traffic)."},
        {"SSL_CERT_DIR", "Folder of hashed certificates to trust as well."},
    };
    info.files = {
        {"$XDG_CONFIG_HOME/trellisfab/credentials.json",
         "The token and the endpoints stored by auth login (readable by its owner only); auth logout removes it."},
        {"$XDG_CONFIG_HOME/trellisfab/config.json",
         "Settings, such as the default workspace, written by trellisfab config (readable by its owner only); auth "
         "login and auth logout keep it."},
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
