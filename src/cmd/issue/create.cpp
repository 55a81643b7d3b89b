// issue create: raises an issue on an order.
#include "cmd/issue/issue.h"

namespace cmd::issue {

namespace {

struct CreateOptions {
    std::string title;
    std::string comment;
    bool json = false;
};

util::Status runIssueCreate(Invocation&, const CreateOptions&) { return util::fail("not implemented yet"); }

}  // namespace

void addCreate(cli::Command& group, Env& env) {
    declare<CreateOptions>(
        group, env,
        {.use = "create <order-id>",
         .shortHelp = "Create a new issue on an order",
         .examples = {"  trellisfab issue create 8001 --title \"Wrong footprint on C12\"",
                      "  trellisfab issue create 8001 --title \"BOM mismatch\" --comment \"Assembly house reported incorrect part\"",
                      "  trellisfab issue create 8001 --title \"Question\" --json"},
         .args = 1,
         .usage = Usage::UntilClientBuilt},
        runIssueCreate, [](cli::Command& c, CreateOptions& o) {
            c.addFlag(cli::textFlag("title", "", &o.title, "Issue title (required)", true));
            c.addFlag(cli::textFlag("comment", "", &o.comment, "Initial comment body"));
            c.addFlag(jsonFlag(&o.json));
        });
}

}  // namespace cmd::issue
