// issue create: raises an issue on an order. The argument and the title are
// checked before the credentials are read, so both complaints reach a user
// who is not logged in; only those and a failure to build the client come
// with the usage text. The issue is posted once, never retried.
#include <fmt/format.h>

#include "api/order.h"
#include "cmd/helpers.h"
#include "cmd/issue/issue.h"
#include "util/text.h"
#include "util/display.h"

namespace cmd::issue {

namespace {

struct CreateOptions {
    std::string title;
    std::string comment;
    bool json = false;
};

util::Status runIssueCreate(Invocation& in, const CreateOptions& opts) {
    const std::string& orderArg = in.args.at(0);
    // Only checked: the path carries the argument as typed (+8001 stays).
    TF_TRY(parseIntArg(orderArg, "order-id"));
    if (util::trim(opts.title).empty()) return util::fail("--title is required");

    auto c = TF_TRY(in.client());

    api::createIssueRequest req;
    req.Title = opts.title;
    if (!opts.comment.empty()) req.Comment = opts.comment;

    api::issueResponse issue;
    TF_TRY(c.Post("/v1/orders/" + orderArg + "/issues", req, issue));

    if (opts.json) return writeJSON(in.env.out, issue);

    std::string text;
    text += fmt::format("ID:          {}\n", issue.ID);
    text += fmt::format("Project:     {}\n", issue.ProjectID);
    text += fmt::format("Order:       {}\n", issue.OrderID);
    text += fmt::format("Title:       {}\n", util::displayText(issue.Title));
    text += fmt::format("Status:      {}\n", util::displayText(issue.Status));
    text += fmt::format("Created by:  {}\n", util::displayText(issue.CreatedBy.Email));
    text += fmt::format("Created:     {}\n", util::displayText(issue.CreatedAt));
    text += fmt::format("Updated:     {}\n", util::displayText(issue.UpdatedAt));
    in.env.out << text;
    return {};
}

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
