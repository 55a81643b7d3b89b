// project show: a project's details and, when it has a revision, the state
// of its import.
#include <fmt/format.h>

#include "api/project.h"
#include "cmd/helpers.h"
#include "cmd/project/lookup.h"
#include "cmd/project/project.h"
#include "util/display.h"

namespace cmd::project {

namespace {

struct ShowOptions {
    std::string workspace;
    bool json = false;
};

util::Status runProjectShow(Invocation& in, const ShowOptions& opts) {
    auto c = TF_TRY(in.client());

    auto id = TF_TRY(resolveProjectID(in, c, in.args.at(0), opts.workspace));

    api::projectResponse p;
    TF_TRY(c.Get(projectPath(id), p));

    std::ostream& out = in.env.out;
    if (opts.json) return writeJSON(out, p);

    std::string text;
    text += fmt::format("Project:  {}\n", util::displayText(p.Name));
    text += fmt::format("ID:       {}\n", p.ID);
    if (!p.Description.empty()) text += fmt::format("Desc:     {}\n", util::displayText(p.Description));
    text += fmt::format("Created:  {}\n", util::displayText(formatTime(p.CreatedAt)));
    text += fmt::format("Updated:  {}\n", util::displayText(formatTime(p.UpdatedAt)));

    if (p.LatestRevisionNumber) {
        text += fmt::format("\nRevision: {}\n", *p.LatestRevisionNumber);
        // Written before the status call, so a slow status answer still
        // leaves the details on screen.
        out << text;
        text.clear();
        api::projectStatusResponse s;
        if (c.Get(projectPath(id, "/status"), s)) {
            text += fmt::format("Import:   {}\n", util::displayText(s.Status));
            if (s.Message && !s.Message->empty()) text += fmt::format("Message:  {}\n", util::displayText(*s.Message));
        }
    } else {
        text += "\nRevision: none (upload may have failed)\n";
        text += "\nTo upload files to this project:\n\n";
        text += fmt::format("  trellisfab project revision create {} <path>\n\n", id);
    }
    out << text;
    return {};
}

}  // namespace

void addShow(cli::Command& group, Env& env) {
    declare<ShowOptions>(group, env,
                         {.use = "show <project>",
                          .shortHelp = "Show project details and import status",
                          .examples = {"  trellisfab project show my-board --workspace my-team", "  trellisfab project show 42",
                                       "  trellisfab project show my-board --json"},
                          .args = 1,
                          .usage = Usage::UntilClientBuilt},
                         runProjectShow, [](cli::Command& c, ShowOptions& o) {
                             c.addFlag(workspaceFlag(&o.workspace, kForNameResolution));
                             c.addFlag(jsonFlag(&o.json));
                         });
}

}  // namespace cmd::project
