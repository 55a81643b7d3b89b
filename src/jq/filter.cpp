#include "jq/filter.h"

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "util/display.h"
#include "util/library.h"

namespace jq {

namespace {

// The library's value type, passed by value across its interface. Its
// layout is part of the library's ABI (libjq.so.1): one byte of kind and
// flags, padding, an array offset, a size, and a pointer or a number.
struct jv_refcnt;
struct jv {
    unsigned char kind_flags;
    unsigned char pad_;
    unsigned short offset;
    int size;
    union {
        jv_refcnt* ptr;
        double number;
    } u;
};
static_assert(sizeof(jv) == 16);

struct jq_state;

enum JvKind { kInvalid = 0, kNull = 1, kString = 5 };

// The library's functions that the filter calls. Apart from jv_copy,
// jv_get_kind and jv_string_value, every jv_ function consumes its jv
// arguments.
struct Api {
    jq_state* (*jq_init)();
    void (*jq_set_error_cb)(jq_state*, void (*)(void*, jv), void*);
    void (*jq_set_attr)(jq_state*, jv, jv);
    int (*jq_halted)(jq_state*);
    jv (*jq_get_exit_code)(jq_state*);
    jv (*jq_get_error_message)(jq_state*);
    int (*jq_compile)(jq_state*, const char*);
    void (*jq_start)(jq_state*, jv, int);
    jv (*jq_next)(jq_state*);
    void (*jq_teardown)(jq_state**);
    jv (*jv_parse_sized)(const char*, int);
    jv (*jv_string)(const char*);
    jv (*jv_array)();
    int (*jv_get_kind)(jv);
    jv (*jv_invalid_get_msg)(jv);
    jv (*jv_dump_string)(jv, int);
    const char* (*jv_string_value)(jv);
    int (*jv_string_length_bytes)(jv);
    jv (*jv_copy)(jv);
    void (*jv_free)(jv);

    // The text of a string value, or its compact JSON; consumes v.
    std::string textOf(jv v) const {
        if (jv_get_kind(v) != kString) v = jv_dump_string(v, 0);
        std::string out(jv_string_value(v), static_cast<size_t>(jv_string_length_bytes(jv_copy(v))));
        jv_free(v);
        return out;
    }
};

// Opens the library once per name for the life of the process: a jq_state
// made from it may be in use anywhere, so it is never closed.
util::Result<const Api*> load(const char* library) {
    static std::mutex mu;
    static std::map<std::string, Api> loaded;
    std::lock_guard lock(mu);
    if (auto it = loaded.find(library); it != loaded.end()) return &it->second;

    Api api{};
    const util::LibraryFunction functions[] = {
        {"jq_init", &api.jq_init},
        {"jq_set_error_cb", &api.jq_set_error_cb},
        {"jq_set_attr", &api.jq_set_attr},
        {"jq_halted", &api.jq_halted},
        {"jq_get_exit_code", &api.jq_get_exit_code},
        {"jq_get_error_message", &api.jq_get_error_message},
        {"jq_compile", &api.jq_compile},
        {"jq_start", &api.jq_start},
        {"jq_next", &api.jq_next},
        {"jq_teardown", &api.jq_teardown},
        {"jv_parse_sized", &api.jv_parse_sized},
        {"jv_string", &api.jv_string},
        {"jv_array", &api.jv_array},
        {"jv_get_kind", &api.jv_get_kind},
        {"jv_invalid_get_msg", &api.jv_invalid_get_msg},
        {"jv_dump_string", &api.jv_dump_string},
        {"jv_string_value", &api.jv_string_value},
        {"jv_string_length_bytes", &api.jv_string_length_bytes},
        {"jv_copy", &api.jv_copy},
        {"jv_free", &api.jv_free},
    };
    TF_TRY(util::openLibrary({library, kPackage, "--jq needs the jq library"}, functions));
    return &loaded.emplace(library, api).first->second;
}

// Compact JSON from the library escapes C0 controls and DEL but writes the
// C1 controls (U+0080 to U+009F) as UTF-8; a terminal may act on those, so
// they become \u00XX as well. In JSON text these bytes occur only inside
// strings, so the result stays valid JSON.
void appendEscapingC1(std::string& out, std::string_view s) {
    static constexpr char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < s.size(); ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b == 0xC2 && i + 1 < s.size()) {
            auto next = static_cast<unsigned char>(s[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += "\\u00";
                out += hex[next >> 4];
                out += hex[next & 0xF];
                ++i;
                continue;
            }
        }
        out += s[i];
    }
}

bool isIdentStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }

// The first include or import directive in a jq program, read the way the
// library's lexer reads it: nothing inside a string literal counts (except
// its \(...) interpolations, which are code), nor a comment (to the end of
// its line), nor a field, variable or format (.import, $import, @import),
// nor an object key ({import: 1}). Where this reading and the library's
// could differ (a comment continued on the next line, a key after a
// comment), it finds a directive and refuses more, never less.
std::optional<std::string_view> moduleDirective(std::string_view p) {
    // Code and string contexts alternate on the stack: the bottom one is the
    // program, every code context above it a string's interpolation, which
    // its unmatched ")" ends.
    struct Context {
        bool string;
        int parens;
    };
    std::vector<Context> stack{{false, 0}};
    size_t i = 0;
    while (i < p.size()) {
        Context& top = stack.back();
        const char c = p[i];
        if (top.string) {
            if (c == '\\' && i + 1 < p.size()) {
                if (p[i + 1] == '(') stack.push_back({false, 0});
                i += 2;
                continue;
            }
            if (c == '"') stack.pop_back();
            ++i;
            continue;
        }
        if (c == '"') {
            stack.push_back({true, 0});
            ++i;
        } else if (c == '#') {
            while (i < p.size() && p[i] != '\n') ++i;
        } else if (c == '(') {
            ++top.parens;
            ++i;
        } else if (c == ')') {
            if (top.parens > 0) --top.parens;
            else if (stack.size() > 1) stack.pop_back();
            ++i;
        } else if (isIdentStart(c)) {
            // A name, with its module prefixes (a::b::c) as one word.
            const size_t start = i;
            for (;;) {
                while (i < p.size() && isIdentChar(p[i])) ++i;
                if (i + 2 < p.size() && p[i] == ':' && p[i + 1] == ':' && isIdentStart(p[i + 2])) i += 2;
                else break;
            }
            const std::string_view word = p.substr(start, i - start);
            if (word != "import" && word != "include") continue;
            const char before = start > 0 ? p[start - 1] : ' ';
            if (before == '.' || before == '$' || before == '@') continue;
            size_t next = i;
            while (next < p.size() && (p[next] == ' ' || p[next] == '\t' || p[next] == '\r' || p[next] == '\n')) ++next;
            const bool key = next < p.size() && p[next] == ':' && (next + 1 >= p.size() || p[next + 1] != ':');
            if (!key) return word;
        } else {
            ++i;
        }
    }
    return std::nullopt;
}

// The library imports ~/.jq into every program it compiles, finding it
// through the process's HOME: a broken file there would fail every --jq, and
// definitions there would change what an expression means. HOME is hidden
// while the library compiles and then set to the run's value again; a
// command runs on one thread, so nothing else reads the environment
// meanwhile.
class HomeHidden {
public:
    explicit HomeHidden(const std::optional<std::string>& home) : home_(home) { ::unsetenv("HOME"); }
    ~HomeHidden() {
        if (home_) ::setenv("HOME", home_->c_str(), 1);
    }
    HomeHidden(const HomeHidden&) = delete;
    HomeHidden& operator=(const HomeHidden&) = delete;

private:
    const std::optional<std::string>& home_;
};

}  // namespace

struct Filter::State {
    const Api* api = nullptr;
    jq_state* jq = nullptr;
    std::string messages;  // what the library reported through the error callback

    ~State() {
        if (jq) api->jq_teardown(&jq);
    }

    static void onError(void* data, jv msg) {
        auto* self = static_cast<State*>(data);
        if (!self->messages.empty()) self->messages += "\n";
        self->messages += self->api->textOf(msg);
    }
};

Filter::Filter(std::unique_ptr<State> s) : state_(std::move(s)) {}
Filter::~Filter() = default;
Filter::Filter(Filter&&) noexcept = default;
Filter& Filter::operator=(Filter&&) noexcept = default;

util::Result<Filter> Filter::Compile(std::string_view expression, const std::optional<std::string>& home,
                                     const char* library) {
    auto api = TF_TRY(load(library));
    // A filter on a command's JSON, not a program with modules: the library
    // would look for modules in the current folder (and, in some versions,
    // abort the process on a search path it was not given).
    if (auto directive = moduleDirective(expression)) {
        return util::fail(util::make<CompileError>(
            fmt::format("--jq does not load jq modules: remove \"{}\" (the expression is a filter on the command's JSON)",
                        *directive)));
    }
    auto s = std::make_unique<State>();
    s->api = api;
    s->jq = s->api->jq_init();
    if (!s->jq) return util::fail("--jq: the jq library could not set up its state");
    s->api->jq_set_error_cb(s->jq, &State::onError, s.get());
    // No module search path: nothing is looked up on disk.
    s->api->jq_set_attr(s->jq, s->api->jv_string("JQ_LIBRARY_PATH"), s->api->jv_array());
    const std::string program(expression);
    bool compiled = false;
    {
        HomeHidden hidden(home);
        compiled = s->api->jq_compile(s->jq, program.c_str()) != 0;
    }
    if (!compiled) {
        std::string messages = s->messages.empty() ? "jq: error: the expression does not compile" : s->messages;
        return util::fail(util::make<CompileError>(std::move(messages)));
    }
    s->messages.clear();
    return Filter(std::move(s));
}

util::Status Filter::Apply(std::string_view jsonText, bool forTerminal, const ResultSink& sink) const {
    const Api& api = *state_->api;
    if (jsonText.size() > static_cast<size_t>(INT_MAX)) return util::fail(util::make<RunError>("jq: error: input too large"));
    jv input = api.jv_parse_sized(jsonText.data(), static_cast<int>(jsonText.size()));
    if (api.jv_get_kind(input) == kInvalid) {
        return util::fail(util::make<RunError>("jq: error: the input is not JSON: " +
                                               util::displayText(api.textOf(api.jv_invalid_get_msg(input)))));
    }
    api.jq_start(state_->jq, input, 0);
    std::string line;
    for (;;) {
        jv result = api.jq_next(state_->jq);
        if (api.jv_get_kind(result) == kInvalid) {
            jv msg = api.jv_invalid_get_msg(result);
            // An invalid value without a message is the end of the results,
            // or a halt.
            if (api.jv_get_kind(msg) == kNull) {
                api.jv_free(msg);
                return halted();
            }
            // error(...) may carry any text the input holds: shown, not obeyed.
            return util::fail(util::make<RunError>("jq: error: " + util::displayText(api.textOf(msg))));
        }
        line.clear();
        if (api.jv_get_kind(result) == kString) {
            std::string text = api.textOf(result);
            if (forTerminal) util::appendDisplayText(line, text);
            else line = std::move(text);
        } else {
            appendEscapingC1(line, api.textOf(api.jv_dump_string(result, 0)));
        }
        line += '\n';
        TF_TRY(sink(line));
    }
}

util::Status Filter::halted() const {
    const Api& api = *state_->api;
    if (!api.jq_halted(state_->jq)) return {};
    // halt gives no exit code, halt_error always one: only halt_error fails.
    jv code = api.jq_get_exit_code(state_->jq);
    const bool plainHalt = api.jv_get_kind(code) == kInvalid;
    api.jv_free(code);
    if (plainHalt) return {};
    jv value = api.jq_get_error_message(state_->jq);
    std::string message;
    const int kind = api.jv_get_kind(value);
    if (kind == kString) {
        // The text is the input's, and the error report keeps the line feeds
        // of its own layout: escaped here, a line feed in it cannot forge a
        // line of the report. The one that ends "msg\n" | halt_error is the
        // idiom's, not the message's.
        std::string text = api.textOf(value);
        if (text.ends_with('\n')) text.pop_back();
        message = util::displayText(text);
    } else if (kind == kNull || kind == kInvalid) {
        api.jv_free(value);
    } else {
        appendEscapingC1(message, api.textOf(value));
    }
    return util::fail(util::make<HaltError>(std::move(message)));
}

}  // namespace jq
