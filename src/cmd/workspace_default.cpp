#include "cmd/workspace_default.h"

#include "settings/settings.h"

namespace cmd {

util::Result<std::optional<DefaultWorkspace>> defaultWorkspace(const Env& env) {
    if (auto v = env.getenv(kWorkspaceVariable); v && !v->empty()) {
        if (std::string why = settings::checkWorkspaceSlug(*v); !why.empty())
            return util::fail(util::errorf("{}: {}", kWorkspaceVariable, why));
        return std::optional<DefaultWorkspace>(DefaultWorkspace{*v, kWorkspaceVariable});
    }
    auto dir = env.configDir();
    if (!dir) return util::failWrapped("reading settings", dir);
    auto stored = settings::Get(*dir, "workspace");
    if (!stored) return util::fail(util::wrap("reading settings", stored.error()));
    if (!*stored) return std::optional<DefaultWorkspace>();
    return std::optional<DefaultWorkspace>(DefaultWorkspace{std::move(**stored), "config"});
}

}  // namespace cmd
