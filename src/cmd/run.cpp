// Placeholder until the entry point lands.
#include "cmd/env.h"

namespace cmd {

std::unique_ptr<cli::Command> NewRootCommand(Env&) { return std::make_unique<cli::Command>(); }

int Run(const std::vector<std::string>&, Env& env) {
    env.err << "Error: not implemented yet\n";
    return 1;
}

}  // namespace cmd
