// The trellisfab command tree: every command with its use line, help texts,
// examples, argument rule, flags and handler. Flags are bound to env.opts.
#include "cmd/env.h"
#include "cmd/handlers.h"

namespace cmd {

namespace {

using cli::durationFlag;
using cli::listFlag;
using cli::switchFlag;
using cli::textFlag;
using HandlerFn = Status (*)(Env&, Command&, const Args&);

// Fills one command in place: addCommand(parent, env, use, short help, handler)
// followed by .args(n), .longHelp(...), .examples({...}), .flag(...).
class Builder {
public:
    // Holds two references and owns nothing: the Command must already belong to its parent, and
    // the Env must outlive the handlers set here.
    Builder(Command& c, Env& env) : c_(c), env_(env) {}
    // In `Command& auth = addCommand(...)` the Builder is a temporary that dies at the end of the
    // statement. The reference stays usable because it names the Command held by the tree, not
    // anything inside the Builder.
    operator Command&() const { return c_; }  // NOLINT: lets a group be used as a parent
    // Sets an exact count, not a minimum. Commands that skip this call keep the default that
    // Command gives exactArgs.
    Builder& args(int n) { c_.exactArgs = n; return *this; }
    Builder& longHelp(std::string text) { c_.longHelp = std::move(text); return *this; }
    Builder& examples(std::vector<std::string> lines) { c_.examples = std::move(lines); return *this; }
    Builder& flag(cli::Flag f) { c_.addFlag(std::move(f)); return *this; }
    Builder& handler(HandlerFn fn) {
        // The capture binds to the Env object itself and copies the function pointer. Capturing
        // `this` instead would leave the handler with a dangling pointer, since the Builder is
        // gone long before the command runs.
        c_.handler = [&env = env_, fn](Command& cmd, const Args& a) { return fn(env, cmd, a); };
        return *this;
    }

private:
    Command& c_;
    Env& env_;
};

// Hands a new command to its parent first and returns a Builder for the rest, so the chained calls
// edit a command that is already in the tree. Leave fn out for a group such as "auth", which
// exists to hold subcommands.
Builder addCommand(Command& parent, Env& env, std::string use, std::string shortHelp, HandlerFn fn = nullptr) {
    auto c = std::make_unique<Command>();
    c->use = std::move(use);
    c->shortHelp = std::move(shortHelp);
    // The move leaves c empty, so from here on the command is reached through the reference that
    // add returns.
    Builder b(parent.add(std::move(c)), env);
    // With a null fn the command's handler stays unset. Wrapping the null pointer would instead
    // produce a handler that looks set and crashes when called.
    if (fn) b.handler(fn);
    return b;
}

// Each command that offers --json gets its own flag object, but they all write to the one o.json,
// so the result lands in the same place whichever command was chosen. Only the help text varies.
cli::Flag jsonFlag(Options& o, std::string help = "Output as JSON") { return switchFlag("json", "", &o.json, std::move(help)); }

// The slug goes to o.workspace for every command that uses this flag. Passing true marks it as
// required, as project create does; commands that take an existing project by ID or name leave it
// optional.
cli::Flag workspaceFlag(Options& o, std::string help, bool required = false) {
    return textFlag("workspace", "w", &o.workspace, std::move(help), required);
}

// Shared by the commands whose <project> argument may be a numeric ID or a name, which keeps their
// help wording the same.
constexpr const char* kForNameResolution = "Workspace slug (for name resolution)";

void addAuth(Command& root, Env& env) {
    Command& auth = addCommand(root, env, "auth", "Manage authentication");
    addCommand(auth, env, "login", "Log in via browser", runLogin).examples({"  trellisfab auth login"});
    addCommand(auth, env, "logout", "Remove stored credentials", runLogout).examples({"  trellisfab auth logout"});
    addCommand(auth, env, "status", "Show current auth status", runAuthStatus).examples({"  trellisfab auth status"});
}

// The two subcommands take the order differently: list filters through --order into o.order, while
// create receives the order ID as its positional argument and leaves o.order alone.
void addIssue(Command& root, Env& env) {
    Options& o = env.opts;
    Command& issue = addCommand(root, env, "issue", "Manage order issues");

    addCommand(issue, env, "list", "List issues", runIssueList)
        .examples({"  trellisfab issue list --workspace acme-electronics",
                   "  trellisfab issue list --workspace acme-electronics --order 8001",
                   "  trellisfab issue list --workspace acme-electronics --status open",
                   "  trellisfab issue list --workspace acme-electronics --json"})
        .flag(workspaceFlag(o, "Workspace slug (required)"))
        .flag(textFlag("order", "", &o.order, "Filter by order ID"))
        .flag(listFlag("status", "", &o.status, "Filter by status (open, closed)"))
        .flag(jsonFlag(o));

    // For `issue create 8001 --title "Question" --json` the single positional argument is 8001,
    // o.title becomes "Question" and o.json becomes true. The last argument of textFlag makes
    // --title required, while --comment may be left out.
    addCommand(issue, env, "create <order-id>", "Create a new issue on an order", runIssueCreate)
        .args(1)
        .examples({"  trellisfab issue create 8001 --title \"Wrong footprint on C12\"",
                   "  trellisfab issue create 8001 --title \"BOM mismatch\" --comment \"Assembly house reported incorrect part\"",
                   "  trellisfab issue create 8001 --title \"Question\" --json"})
        .flag(textFlag("title", "", &o.title, "Issue title (required)", true))
        .flag(textFlag("comment", "", &o.comment, "Initial comment body"))
        .flag(jsonFlag(o));
}

void addOrder(Command& root, Env& env) {
    Options& o = env.opts;
    Command& order = addCommand(root, env, "order", "View orders");

    addCommand(order, env, "list", "List orders in a workspace", runOrderList)
        .examples({"  trellisfab order list --workspace my-team", "  trellisfab order list --workspace my-team --json"})
        .flag(workspaceFlag(o, "Workspace slug", true))
        .flag(jsonFlag(o));

    // Takes no workspace flag: the order ID is the only thing that identifies the order.
    addCommand(order, env, "show <order-id>", "Show order details", runOrderShow)
        .args(1)
        .examples({"  trellisfab order show 26445", "  trellisfab order show 26445 --json"})
        .flag(jsonFlag(o));
}

void addPart(Command& root, Env& env) {
    Command& part = addCommand(root, env, "part", "Search and inspect parts");
    // The query is one argument, so a search with spaces must be quoted in the shell. "100nF 0402"
    // counts as one, but without quotes it arrives as two and no longer matches args(1).
    addCommand(part, env, "search <query>", "Search for parts by MPN or description", runPartSearch)
        .args(1)
        .examples({"  trellisfab part search \"LM358\"", "  trellisfab part search \"100nF 0402\"",
                   "  trellisfab part search \"LM358\" --json"})
        .flag(jsonFlag(env.opts));
}

// The parent is the project command, not the root, so these commands are reached as `project bom
// list 42`.
void addBom(Command& project, Env& env) {
    Options& o = env.opts;
    Command& bom = addCommand(project, env, "bom", "Manage BOM for a project");

    addCommand(bom, env, "list <project>", "List BOM lines for a project", runBomList)
        .args(1)
        .longHelp("List BOM lines for a project. Accepts a numeric project ID or project name.")
        .examples({"  trellisfab project bom list my-board --workspace my-team", "  trellisfab project bom list 42 --json"})
        .flag(workspaceFlag(o, kForNameResolution))
        .flag(jsonFlag(o, "Output full BOM detail as JSON"));

    // Position gives the two arguments their meaning: in `set-part 1003 5001` the BOM line is 1003
    // and the part is 5001. The declaration checks the count, not the order.
    addCommand(bom, env, "set-part <bom-line-id> <part-id>", "Set the part for a BOM line", runBomSetPart)
        .args(2)
        .examples({"  trellisfab project bom set-part 1003 5001", "  trellisfab project bom set-part 1003 5001 --json"})
        .flag(jsonFlag(o));

    // A BOM line ID alone is not enough here: the second argument, such as C3, picks the placement
    // on that line.
    addCommand(bom, env, "set-dnp <bom-line-id> <ref>", "Mark a placement as Do Not Place (DNP)", runBomSetDnp)
        .args(2)
        .examples({"  trellisfab project bom set-dnp 1001 C3", "  trellisfab project bom set-dnp 1001 C3 --json"})
        .flag(jsonFlag(o));

    // Takes the same two arguments as set-dnp, so `clear-dnp 1001 C3` addresses the placement that
    // `set-dnp 1001 C3` marked. Keep the two argument lists alike.
    addCommand(bom, env, "clear-dnp <bom-line-id> <ref>", "Clear Do Not Place (DNP) for a placement", runBomClearDnp)
        .args(2)
        .examples({"  trellisfab project bom clear-dnp 1001 C3", "  trellisfab project bom clear-dnp 1001 C3 --json"})
        .flag(jsonFlag(o));
}

void addRevision(Command& project, Env& env) {
    Options& o = env.opts;
    Command& revision = addCommand(project, env, "revision", "Manage project revisions");

    // The first argument names an existing project, unlike in project create, where it is the name
    // of a new one. Both commands bind --wait to the same o.wait.
    addCommand(revision, env, "create <project> <path>", "Upload EDA files as a new revision", runRevisionCreate)
        .args(2)
        .longHelp("Upload EDA files as a new revision to an existing project.\n\n"
                  "The <project> argument is a numeric project ID or project name. The <path>\n"
                  "argument is a file or directory containing EDA files.")
        .examples({"  trellisfab project revision create my-board ./kicad-project/",
                   "  trellisfab project revision create 42 board.kicad_pcb --wait",
                   "  trellisfab project revision create my-board ./files/ --workspace my-team"})
        .flag(workspaceFlag(o, kForNameResolution))
        .flag(switchFlag("wait", "", &o.wait, "Wait for import to complete"))
        .flag(jsonFlag(o, "Output result as JSON"));

    addCommand(revision, env, "list <project>", "List revisions for a project", runRevisionList)
        .args(1)
        .examples({"  trellisfab project revision list my-board", "  trellisfab project revision list 42 --json",
                   "  trellisfab project revision list my-board --workspace my-team"})
        .flag(workspaceFlag(o, kForNameResolution))
        .flag(jsonFlag(o));
}

void addProject(Command& root, Env& env) {
    Options& o = env.opts;
    Command& project = addCommand(root, env, "project", "Manage projects");

    addCommand(project, env, "list", "List projects in a workspace", runProjectList)
        .examples({"  trellisfab project list", "  trellisfab project list --workspace my-team", "  trellisfab project list --json"})
        .flag(workspaceFlag(o, "Workspace slug", true))
        .flag(jsonFlag(o));

    addCommand(project, env, "show <project>", "Show project details and import status", runProjectShow)
        .args(1)
        .examples({"  trellisfab project show my-board --workspace my-team", "  trellisfab project show 42",
                   "  trellisfab project show my-board --json"})
        .flag(workspaceFlag(o, kForNameResolution))
        .flag(jsonFlag(o));

    // The group hangs under project, so this call needs the reference obtained above; the same
    // holds for addRevision below.
    addBom(project, env);

    // args(2) checks only that a name and a path are present. The naming rule and the file formats
    // in the long help are text for the user and are not enforced by this declaration.
    addCommand(project, env, "create <name> <path>", "Upload EDA files and create a new project", runProjectCreate)
        .args(2)
        .longHelp("Upload EDA files and create a new project.\n\n"
                  "The <name> argument is the project name. The <path> argument is a file or\n"
                  "directory containing EDA files. When given a directory, all recognized EDA\n"
                  "files in it are uploaded (not recursive).\n\n"
                  "Supported formats:\n"
                  "  KiCad         .kicad_pro, .kicad_pcb, .kicad_sch\n"
                  "  Eagle         .brd, .sch (XML format only)\n"
                  "  Altium / CircuitMaker / CircuitStudio\n"
                  "                .PcbDoc, .SchDoc, .PrjPcb\n"
                  "  IPC-2581      .cvg\n"
                  "  BOM           .csv\n\n"
                  "Project names may only contain ASCII letters, digits, hyphens, and underscores.")
        .examples({"  trellisfab project create my-board ./kicad-project/",
                   "  trellisfab project create my-board-v2 board.kicad_pcb --wait",
                   "  trellisfab project create my-board ./files/ --workspace my-team --json"})
        .flag(workspaceFlag(o, "Workspace slug", true))
        .flag(switchFlag("wait", "", &o.wait, "Wait for import to complete"))
        .flag(jsonFlag(o, "Output result as JSON"));

    // The exit codes in the help depend on finishRun, which returns 0 for success, the code of an
    // exitCodeError, and 1 for any other error. To exit with 2, runProjectStatus must return an
    // exitCodeError carrying 2 directly; wrapped in another error it would come out as 1.
    addCommand(project, env, "status <project>", "Check import status for a project", runProjectStatus)
        .args(1)
        .longHelp("Check import status for a project (by numeric ID or name).\n\n"
                  "Exit codes:\n"
                  "  0  import complete\n"
                  "  1  import failed (or other error)\n"
                  "  2  import still in progress\n\n"
                  "This makes it easy to script polling:\n"
                  "  while ! trellisfab project status my-board; do sleep 5; done")
        .examples({"  trellisfab project status my-board --workspace my-team", "  trellisfab project status 42 --json"})
        .flag(workspaceFlag(o, kForNameResolution))
        .flag(jsonFlag(o));

    // The limit is parsed as a duration, so `--timeout 10m` means ten minutes. No default is given
    // here, and this command has no --json flag.
    addCommand(project, env, "watch <project>", "Watch import status until completion", runProjectWatch)
        .args(1)
        .examples({"  trellisfab project watch my-board --workspace my-team", "  trellisfab project watch 42 --timeout 10m"})
        .flag(workspaceFlag(o, kForNameResolution))
        .flag(durationFlag("timeout", "", &o.timeout, "Maximum time to wait for import"));

    addRevision(project, env);
}

void addWorkspace(Command& root, Env& env) {
    Command& workspace = addCommand(root, env, "workspace", "Manage workspaces");
    addCommand(workspace, env, "list", "List workspaces you belong to", runWorkspaceList)
        .examples({"  trellisfab workspace list", "  trellisfab workspace list --json"})
        .flag(jsonFlag(env.opts));
}

}  // namespace

// The returned pointer owns the whole tree, but the tree borrows env: flags hold addresses of
// fields in env.opts and handlers hold a reference to env. Env must therefore stay alive and in
// place for as long as the tree is used. Run meets this by keeping the tree in a local variable
// while its caller holds env.
std::unique_ptr<cli::Command> NewRootCommand(Env& env) {
    Options& o = env.opts;
    auto root = std::make_unique<Command>();
    root->use = "trellisfab";
    root->shortHelp = "TrellisFab CLI";
    root->longHelp = "The command-line tool for TrellisFab.";
    // Run passes the same constant to cli::execute, so both places report one version.
    root->version = kVersion;
    // No subcommand declares these three flags again; using them after one, as in `order list
    // --verbose`, relies on their being persistent.
    root->addPersistentFlag(textFlag("api-url", "", &o.apiURL, "API base URL (env: TRELLISFAB_API_URL)"));
    root->addPersistentFlag(textFlag("login-url", "", &o.loginURL, "Login URL for browser auth (env: TRELLISFAB_LOGIN_URL)"));
    root->addPersistentFlag(switchFlag("verbose", "", &o.verbose, "Show detailed request/response logging on stderr"));
    // The short form -v belongs to --version. --verbose has no short form, so giving it one needs
    // another letter.
    root->addFlag(switchFlag("version", "v", &o.version, "version for trellisfab"));

    addAuth(*root, env);
    addIssue(*root, env);
    addOrder(*root, env);
    addPart(*root, env);
    addProject(*root, env);
    // A direct child of the root that does work itself, so unlike the groups around it, it is
    // given a handler.
    addCommand(*root, env, "update", "Update the CLI to the latest version", runUpdate).examples({"  trellisfab update"});
    addWorkspace(*root, env);
    cli::addStandardCommands(*root);
    return root;
}

}  // namespace cmd
