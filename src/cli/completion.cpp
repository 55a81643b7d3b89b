// The standard commands of every tree: `help`, `completion` with one
// subcommand per shell, and the hidden `__complete` that the completion
// scripts call with the words typed so far.
#include <algorithm>

#include "cli/command.h"
#include "cli/internal.h"
#include "util/text.h"
#include "util/utf8.h"

namespace cli {

namespace {

// The shell scripts below spell this word out themselves, so a new name has to be entered there as
// well.
constexpr std::string_view kCompleteCommand = "__complete";

// Last line of the __complete answer: whether the shell may fall back to
// completing file names when no candidate fits.
constexpr std::string_view kFilesAllowed = ":0";
// Tells the shell to offer nothing beyond the candidates. The bash, zsh and fish scripts strip the
// colon and compare the rest with 0.
constexpr std::string_view kNoFiles = ":1";

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty: it would match at every position and the loop
// would not end.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
    return s;
}

// A shell identifier made from the program name.
std::string identifier(std::string_view programName) {
    // Works byte by byte: "my-app" becomes "my_app", and a two-byte UTF-8 letter becomes two
    // underscores. A leading digit is kept, which works because the scripts put an underscore in
    // front.
    std::string id;
    for (char c : programName) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        id += ok ? c : '_';
    }
    return id;
}

// Follows the words down from the root, one child per word, and prints the help of the command it
// ends at. Without words that is the root itself. A hidden command is treated like an unknown one.
util::Status runHelp(Command& c, const Args& args) {
    Command* target = &c.root();
    for (const auto& word : args) {
        Command* child = target->findChild(word);
        if (!child || child->hidden) {
            c.setUsageOnFailure(false);
            // The suggestions are drawn from the last command that was found, so "help grp dp"
            // proposes children of grp.
            return util::fail("unknown help topic " + util::quote(word) + detail::suggestionBlock(*target, word));
        }
        target = child;
    }
    c.out() << helpText(*target);
    return {};
}

// substr stops at the end of a shorter string, so a word shorter than the prefix just compares
// unequal. An empty prefix fits everything, which is how an empty word brings up all candidates.
bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A candidate goes out as one line and becomes one shell word: a control
// character (C0 or C1, in a byte that is not UTF-8 too), a line break or a
// blank (a completer may pass on a server's text) would break both, or reach
// the terminal, and such a candidate is left out.
bool fitsOneLine(std::string_view cand) {
    if (cand.empty()) return false;
    for (size_t i = 0; i < cand.size();) {
        auto rune = util::decodeRune(cand, i);
        if (!rune) return false;
        auto [cp, len] = *rune;
        if (cp <= 0x20 || (cp >= 0x7f && cp <= 0x9f) || util::isSpaceRune(cp)) return false;
        i += len;
    }
    return true;
}

// The flag whose value the last typed word waits for: a long flag, or the
// last letter of a cluster of shorthands.
const Flag* pendingFlag(const Command& c, std::string_view word) {
    detail::FlagSet fs(c);
    const Flag* f = nullptr;
    if (word.starts_with("--")) {
        f = fs.lookup(word.substr(2));
    } else {
        std::string_view letters = word.substr(1);
        size_t last = letters.size() - 1;
        while (last > 0 && (static_cast<unsigned char>(letters[last]) & 0xC0) == 0x80) --last;
        f = fs.lookupShort(letters.substr(last));
    }
    // The implicit flags of the set die with it; they are switches and never
    // wait for a value, so what is returned points into the command.
    return f && f->kind != FlagKind::Switch ? f : nullptr;
}

// The flag of a "--name=value" or "-n=value" word when it takes a value.
const Flag* attachedValueFlag(const Command& c, std::string_view word) {
    const size_t eq = word.find('=');
    if (eq == std::string_view::npos || !detail::isFlagWord(word.substr(0, eq))) return nullptr;
    if (word.starts_with("--") && eq == 2) return nullptr;
    return pendingFlag(c, word.substr(0, eq));
}

// Candidates for the last word, given the words before it.
util::Status runComplete(Command& c, const Args& args) {
    Command& root = c.root();
    Args words = args;
    if (words.empty()) words.emplace_back();
    std::string current = words.back();
    words.pop_back();
    // PowerShell cannot always pass an empty argument; it sends "" instead.
    if (current == "\"\"") current.clear();

    Command* cur = &root;
    Args positional;
    bool afterDashDash = false, valuePending = false;
    std::string_view pendingFlagWord;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (afterDashDash) {
            positional.push_back(w);
        } else if (w == "--") {
            afterDashDash = true;
        } else if (detail::isFlagWord(w)) {
            if (detail::takesSeparateValue(*cur, w)) {
                if (i + 1 == words.size()) {
                    valuePending = true;
                    pendingFlagWord = w;
                } else {
                    ++i;
                }
            }
        } else if (Command* child = positional.empty() ? cur->findChild(w) : nullptr; child && !child->hidden) {
            cur = child;
        } else {
            positional.push_back(w);
        }
    }

    std::vector<std::string> candidates;
    std::string valuePrefix;
    std::string_view directive = kNoFiles;
    auto addCommands = [&](const Command& parent) {
        for (const Command* child : detail::visibleChildren(parent)) {
            if (std::string_view n = detail::nameOf(*child); startsWith(n, current)) candidates.emplace_back(n);
        }
    };
    bool isHelp = cur->parent() == &root && cur->name() == "help";
    // Candidates from a completer; false when it has nothing to say.
    auto offer = [&](const Completer& complete) {
        if (!complete) return false;
        auto got = complete(CompletionRequest{*cur, words, positional, current});
        if (!got) return false;
        for (const auto& cand : *got) {
            // A value that looks like a flag would be read as one when the
            // line runs (a server's "--api-url=..." would redirect the token).
            if (!startsWith(cand, current) || cand.starts_with('-') || !fitsOneLine(cand)) continue;
            if (std::find(candidates.begin(), candidates.end(), cand) == candidates.end()) candidates.push_back(cand);
        }
        directive = kNoFiles;
        return true;
    };

    if (valuePending) {
        // The word is a flag's value: only its completer knows candidates.
        if (const Flag* f = pendingFlag(*cur, pendingFlagWord)) offer(f->complete);
    } else if (const Flag* f = afterDashDash ? nullptr : attachedValueFlag(*cur, current)) {
        // --flag=value (or -f=value) completes as --flag value would; the
        // candidates keep the typed "--flag=" in front, as the word they
        // replace has it.
        const size_t eq = current.find('=');
        valuePrefix = current.substr(0, eq + 1);
        current.erase(0, eq + 1);
        offer(f->complete);
    } else if (!afterDashDash && startsWith(current, "-")) {
        if (current.find('=') == std::string::npos) {
            detail::FlagSet fs(*cur);
            for (const auto* list : {&fs.own(), &fs.inherited()}) {
                for (const Flag* f : *list) {
                    std::string word = "--" + f->name;
                    if (startsWith(word, current)) candidates.push_back(word);
                }
            }
            std::sort(candidates.begin(), candidates.end());
        }
    } else if (isHelp) {
        const Command* target = &root;
        for (const auto& w : positional) {
            target = target ? target->findChild(w) : nullptr;
        }
        if (target) addCommands(*target);
    } else if (!(cur->handler && offer(cur->completeArgs))) {
        if (positional.empty()) addCommands(*cur);
        if (cur->handler) directive = kFilesAllowed;
    }

    std::string out;
    for (const auto& cand : candidates) out += valuePrefix + cand + "\n";
    out += std::string(directive) + "\n";
    c.out() << out;
    c.out().flush();
    return {};
}

// Builds the command that prints the script of one shell. The handler captures both strings by
// value, because it runs long after this function has returned and its parameters are gone.
std::unique_ptr<Command> shellCommand(std::string shell, const std::string& programName, std::string how) {
    auto cmd = std::make_unique<Command>();
    cmd->use = shell;
    cmd->shortHelp = "Generate the autocompletion script for " + shell;
    cmd->longHelp = "Writes the " + shell + " completion script for " + programName + " to standard output.\n\n" + how;
    cmd->exactArgs = 0;
    cmd->handler = [shell, programName](Command& c, const Args&) -> util::Status {
        c.out() << completionScript(shell, programName);
        return {};
    };
    return cmd;
}

// COMP_WORDS starts with the program, so the slice begins at 1, and a length of COMP_CWORD makes
// it end with the current word: for "app grp d" the index is 2 and the slice is "grp d". The
// registration allows file names by default, so the script has to turn that off when the directive
// is not 0. A program typed with a path is called by that path.
constexpr std::string_view kBashScript = R"(# bash completion for {{PROG}}
#
# Load it into the current shell with:  source <({{PROG}} completion bash)

__{{ID}}_complete() {
    local prog=${COMP_WORDS[0]}
    [[ $prog == */* && -x $prog ]] || prog={{PROG}}
    # Nothing to run, nothing to say.
    [[ $prog == */* ]] || type -P -- "$prog" >/dev/null 2>&1 || return 0

    # bash cuts words at = and : (COMP_WORDBREAKS); pieces that touch on the
    # line are one word to the program, so that --flag=value arrives whole.
    local line=${COMP_LINE:0:COMP_POINT} pos=0 i gap
    local -a words=()
    for ((i = 0; i <= COMP_CWORD; i++)); do
        gap=0
        while [[ ${line:pos:1} == [[:space:]] ]]; do ((++pos, ++gap)); done
        if ((i > 0 && gap == 0)); then
            words[${#words[@]}-1]+=${COMP_WORDS[i]}
        else
            words+=("${COMP_WORDS[i]}")
        fi
        ((pos += ${#COMP_WORDS[i]}))
    done
    # A candidate replaces only bash's last piece of the word. That piece is
    # empty when the line ends in a break character: bash then counts the
    # "=" of "--flag=" as the current word, yet inserts after it.
    local joined=${words[${#words[@]}-1]} piece=${COMP_WORDS[COMP_CWORD]}
    [[ -z ${piece//[$COMP_WORDBREAKS]/} ]] && piece=
    local cut=$(( ${#joined} - ${#piece} ))

    local out
    out=$("$prog" __complete "${words[@]:1}" 2>/dev/null) || return 0

    local -a lines
    mapfile -t lines <<<"$out"
    local n=${#lines[@]}
    local directive=${lines[n-1]#:}
    unset "lines[n-1]"

    # Candidates may come from the platform: each goes onto the line quoted,
    # so that none of its characters is shell syntax when the line runs.
    local cand quoted
    COMPREPLY=()
    for cand in "${lines[@]}"; do
        (( cut > 0 )) && cand=${cand:cut}
        printf -v quoted '%q' "$cand"
        COMPREPLY+=("$quoted")
    done
    if (( ${#COMPREPLY[@]} == 0 )) && [[ $directive != 0 ]]; then
        # Nothing fits and file names make no sense here.
        compopt +o default 2>/dev/null
    fi
    return 0
}

complete -o default -F __{{ID}}_complete {{PROG}}
)";

// Arrays in zsh count from 1, so words[2,CURRENT] leaves out the program and includes the current
// word. The (@) flag inside the quotes keeps empty words, without which an empty last word would
// be lost.
constexpr std::string_view kZshScript = R"(#compdef {{PROG}}
# zsh completion for {{PROG}}
#
# Load it into the current shell with:  source <({{PROG}} completion zsh)
# or save it as _{{PROG}} in a folder of $fpath.

_{{ID}}() {
    local out directive flag
    local -a lines candidates
    # Nothing to run, nothing to say.
    whence -p {{PROG}} >/dev/null 2>&1 || return 1
    out=$({{PROG}} __complete "${(@)words[2,CURRENT]}" 2>/dev/null) || return 1
    lines=("${(@f)out}")
    directive=${lines[-1]#:}
    candidates=("${(@)lines[1,-2]}")
    if [[ $PREFIX == -*=* ]]; then
        # --flag=value or -f=value: the flag stays as typed, the value is
        # completed.
        flag=${PREFIX%%=*}=
        IPREFIX+=$flag
        PREFIX=${PREFIX#"$flag"}
        candidates=("${(@)candidates#"$flag"}")
    fi
    if (( ${#candidates} )); then
        # compadd quotes what it inserts.
        compadd -- "${candidates[@]}"
        return 0
    fi
    if [[ $directive == 0 ]]; then
        _files
        return
    fi
    return 1
}

if [[ ${funcstack[1]} == _{{ID}} ]]; then
    # Autoloaded from $fpath: this file is the function's body.
    _{{ID}} "$@"
else
    # compdef comes with compinit, which a shell may not have loaded yet.
    if (( ! $+functions[compdef] )); then
        autoload -Uz compinit && compinit
    fi
    compdef _{{ID}} {{PROG}}
fi
)";

// The current word is quoted so that it arrives as an argument even when empty. The -e line clears
// earlier completions, so loading the script twice does not double them. As -f turns file names
// off altogether, the script asks for them itself when the directive is 0.
constexpr std::string_view kFishScript = R"(# fish completion for {{PROG}}
#
# Load it into the current shell with:  {{PROG}} completion fish | source

function __{{ID}}_complete
    # Nothing to run, nothing to say (fish reports an unknown command itself).
    command -q {{PROG}}; or return
    set -l tokens (commandline -opc)
    set -e tokens[1]
    set -l current (commandline -ct)
    set -l lines ({{PROG}} __complete $tokens "$current" 2>/dev/null)
    or return
    test (count $lines) -gt 0; or return
    set -l directive (string replace -r '^:' '' -- $lines[-1])
    set -e lines[-1]
    if test (count $lines) -gt 0
        # fish quotes what it inserts.
        printf '%s\n' $lines
    else if test "$directive" = 0
        __fish_complete_path "$current"
    end
end

complete -c {{PROG}} -e
complete -c {{PROG}} -f -a '(__{{ID}}_complete)'
)";

// The last line is cut off and not evaluated. The check for more than one line is needed because
// with the directive alone the range would be 0..-1, which in PowerShell picks the first and the
// last element and would offer the directive as a candidate.
constexpr std::string_view kPowershellScript = R"(# powershell completion for {{PROG}}
#
# Load it into the current shell with:  {{PROG}} completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -Native -CommandName '{{PROG}}' -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)

    $words = @()
    foreach ($element in ($commandAst.CommandElements | Select-Object -Skip 1)) {
        if ($element.Extent.StartOffset -ge $cursorPosition) { break }
        if ($element -is [System.Management.Automation.Language.StringConstantExpressionAst]) {
            $words += $element.Value
        } else {
            $words += $element.Extent.Text
        }
    }
    if ($wordToComplete -eq '') {
        # An empty argument may not reach the program; "" stands for it.
        $words += '""'
    }

    $lines = @(& '{{PROG}}' __complete @words 2>$null)
    if ($lines.Count -eq 0) { return }
    $candidates = @()
    if ($lines.Count -gt 1) { $candidates = $lines[0..($lines.Count - 2)] }
    foreach ($candidate in $candidates) {
        # A name from the platform reaches the line as one literal word: in
        # single quotes, every kind of single quote doubled, unless it holds
        # only characters that PowerShell never reads as syntax.
        $text = $candidate
        if ($text -notmatch '^[\w@%+=:,./-]+$') {
            $text = "'" + ($text -replace "['‘’‚‛]", '$0$0') + "'"
        }
        [System.Management.Automation.CompletionResult]::new($text, $candidate, 'ParameterValue', $candidate)
    }
}
)";

}  // namespace

// Returns an empty string for a shell it does not know.
std::string completionScript(std::string_view shell, std::string_view programName) {
    std::string_view script;
    if (shell == "bash") script = kBashScript;
    else if (shell == "zsh") script = kZshScript;
    else if (shell == "fish") script = kFishScript;
    else if (shell == "powershell") script = kPowershellScript;
    else return "";
    // The identifier goes in first. It has only letters, digits and underscores, so it cannot form
    // a placeholder, and the program name, put in last, is not searched again.
    std::string out = replaceAll(std::string(script), "{{ID}}", identifier(programName));
    return replaceAll(std::move(out), "{{PROG}}", programName);
}

void addStandardCommands(Command& root) {
    const std::string programName = root.name();
    if (!root.findChild("help")) {
        auto help = std::make_unique<Command>();
        help->use = "help [command]";
        help->shortHelp = "Help about any command";
        help->longHelp = "Shows the help of any command: give the words of its path after \"help\",\nas in \"" +
                         programName + " help [command] [subcommand]\".";
        help->handler = runHelp;
        root.add(std::move(help));
    }
    if (!root.findChild("completion")) {
        auto completion = std::make_unique<Command>();
        completion->use = "completion";
        completion->shortHelp = "Generate the autocompletion script for the specified shell";
        completion->longHelp = "Writes a script to standard output that teaches a shell to complete the commands\n"
                               "and flags of " + programName + ". See the help of each shell's command for how to load it.";
        // One subcommand per shell, made when a command line or a walk looks below.
        completion->addLater([programName](Command& c) {
            c.add(shellCommand(
                "bash", programName,
                "To load completions in the current shell:\n\n"
                "  source <(" + programName + " completion bash)\n\n"
                "To load them in every new shell, add that line to ~/.bashrc, or, where the\n"
                "bash-completion package is loaded, save the script once:\n\n"
                "  " + programName + " completion bash > ~/.local/share/bash-completion/completions/" + programName));
            c.add(shellCommand(
                "zsh", programName,
                "To load completions in the current shell:\n\n"
                "  source <(" + programName + " completion zsh)\n\n"
                "To load them in every new shell, save the script as _" + programName + " in a folder of $fpath,\n"
                "with \"autoload -U compinit; compinit\" in ~/.zshrc."));
            c.add(shellCommand(
                "fish", programName,
                "To load completions in the current shell:\n\n"
                "  " + programName + " completion fish | source\n\n"
                "To load them in every new shell, save the script once:\n\n"
                "  " + programName + " completion fish > ~/.config/fish/completions/" + programName + ".fish"));
            c.add(shellCommand(
                "powershell", programName,
                "To load completions in the current shell:\n\n"
                "  " + programName + " completion powershell | Out-String | Invoke-Expression\n\n"
                "To load them in every new shell, add that line to your PowerShell profile."));
        });
        root.add(std::move(completion));
    }
    if (!root.findChild(kCompleteCommand)) {
        auto complete = std::make_unique<Command>();
        complete->use = std::string(kCompleteCommand) + " [words...]";
        complete->shortHelp = "Print completion candidates for the words typed so far";
        complete->hidden = true;
        complete->disableFlagParsing = true;
        complete->handler = runComplete;
        root.add(std::move(complete));
    }
}

}  // namespace cli
