// issue list: the issues of a workspace, optionally of one order or status.
// A missing workspace and a failure to build the client come with the usage
// text; later failures do not.
#include <fmt/format.h>

#include "api/order.h"
#include "cmd/helpers.h"
#include "cmd/issue/issue.h"
#include "util/text.h"
#include "util/url.h"
#include "util/display.h"

namespace cmd::issue {

namespace {

struct ListOptions {
    std::string workspace;
    std::string order;
    std::vector<std::string> status;
    bool json = false;
};

// s whole when it has at most max bytes, else its first max-3 bytes and
// "..." (a cut may fall inside a multi-byte character).
std::string cutBytes(std::string_view s, size_t max) {
    if (s.size() <= max) return std::string(s);
    return std::string(s.substr(0, max - 3)) + "...";
}

std::string issueLine(std::string_view id, std::string_view project, std::string_view order, std::string_view title,
                      std::string_view status, std::string_view creator, std::string_view created) {
    using util::displayText;
    return padRight(id, 8) + " " + padRight(project, 12) + " " + padRight(displayText(order), 10) + " " +
           padRight(displayText(title), 30) + " " + padRight(displayText(status), 8) + " " + padRight(displayText(creator), 20) +
           " " + displayText(created) + "\n";
}

util::Status runIssueList(Invocation& in, const ListOptions& opts) {
    // Only an empty value is missing; blanks are the server's to judge.
    if (opts.workspace.empty()) return util::fail("--workspace is required");

    auto c = in.client();
    if (!c) return util::fail(c.error());

    util::QueryValues params{{"workspace", {opts.workspace}}};
    if (!opts.order.empty()) {
        if (!util::parseInt64(opts.order))
            return util::fail(util::errorf("order must be a number, got {}", util::quote(opts.order)));
        params["order"] = {opts.order};  // as typed: 08001 stays 08001
    }
    if (!opts.status.empty()) params["status"] = opts.status;

    api::issuesResponse issues;
    if (auto st = c->Get("/v1/issues?" + util::formEncode(params), issues); !st) return st;

    if (opts.json) return writeJSON(in.env.out, issues);

    if (!issues || issues->empty()) {
        in.env.out << "No issues found.\n";
        return {};
    }
    std::string text = issueLine("ID", "PROJECT", "ORDER", "TITLE", "STATUS", "CREATED BY", "CREATED");
    for (const auto& i : *issues) {
        std::string_view created = i.CreatedAt;
        created = created.substr(0, created.find('T'));
        text += issueLine(std::to_string(i.ID), std::to_string(i.ProjectID), std::to_string(i.OrderID),
                          cutBytes(i.Title, 28), i.Status, cutBytes(i.CreatedBy.Email, 20), created);
    }
    in.env.out << text;
    return {};
}

}  // namespace

void addList(cli::Command& group, Env& env) {
    declare<ListOptions>(group, env,
                         {.use = "list",
                          .shortHelp = "List issues",
                          .examples = {"  trellisfab issue list --workspace acme-electronics",
                                       "  trellisfab issue list --workspace acme-electronics --order 8001",
                                       "  trellisfab issue list --workspace acme-electronics --status open",
                                       "  trellisfab issue list --workspace acme-electronics --json"},
                          .usage = Usage::UntilClientBuilt},
                         runIssueList, [](cli::Command& c, ListOptions& o) {
                             c.addFlag(workspaceFlag(&o.workspace, "Workspace slug (required)"));
                             c.addFlag(cli::textFlag("order", "", &o.order, "Filter by order ID"));
                             c.addFlag(cli::listFlag("status", "", &o.status, "Filter by status (open, closed)"));
                             c.addFlag(jsonFlag(&o.json));
                         });
}

}  // namespace cmd::issue
