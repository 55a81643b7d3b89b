#include "jq/filter.h"

#include <dlfcn.h>

#include <climits>
#include <map>
#include <mutex>

#include "util/display.h"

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
    int (*jq_compile)(jq_state*, const char*);
    void (*jq_start)(jq_state*, jv, int);
    jv (*jq_next)(jq_state*);
    void (*jq_teardown)(jq_state**);
    jv (*jv_parse_sized)(const char*, int);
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

template <class Fn>
bool bind(void* handle, const char* name, Fn& fn, std::string& missing) {
    fn = reinterpret_cast<Fn>(dlsym(handle, name));
    if (!fn && missing.empty()) missing = name;
    return fn != nullptr;
}

// Opens the library once per name for the life of the process: a jq_state
// made from it may be in use anywhere, so it is never closed.
util::Result<const Api*> load(const char* library) {
    static std::mutex mu;
    static std::map<std::string, Api> loaded;
    std::lock_guard lock(mu);
    if (auto it = loaded.find(library); it != loaded.end()) return &it->second;

    void* handle = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return util::fail(util::make<LibraryMissingError>(why ? why : library));
    }
    Api api{};
    std::string missing;
    bind(handle, "jq_init", api.jq_init, missing);
    bind(handle, "jq_set_error_cb", api.jq_set_error_cb, missing);
    bind(handle, "jq_compile", api.jq_compile, missing);
    bind(handle, "jq_start", api.jq_start, missing);
    bind(handle, "jq_next", api.jq_next, missing);
    bind(handle, "jq_teardown", api.jq_teardown, missing);
    bind(handle, "jv_parse_sized", api.jv_parse_sized, missing);
    bind(handle, "jv_get_kind", api.jv_get_kind, missing);
    bind(handle, "jv_invalid_get_msg", api.jv_invalid_get_msg, missing);
    bind(handle, "jv_dump_string", api.jv_dump_string, missing);
    bind(handle, "jv_string_value", api.jv_string_value, missing);
    bind(handle, "jv_string_length_bytes", api.jv_string_length_bytes, missing);
    bind(handle, "jv_copy", api.jv_copy, missing);
    bind(handle, "jv_free", api.jv_free, missing);
    if (!missing.empty()) {
        dlclose(handle);
        return util::fail(util::make<LibraryMissingError>(std::string(library) + " has no function " + missing));
    }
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

}  // namespace

std::string LibraryMissingError::text() const {
    return std::string("--jq needs the jq library ") + kLibrary + ", which could not be loaded (" + detail_ +
           "); install the Debian package " + kPackage;
}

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

util::Result<Filter> Filter::Compile(std::string_view expression, const char* library) {
    auto api = load(library);
    if (!api) return util::fail(api.error());
    auto s = std::make_unique<State>();
    s->api = *api;
    s->jq = s->api->jq_init();
    if (!s->jq) return util::fail("--jq: the jq library could not set up its state");
    s->api->jq_set_error_cb(s->jq, &State::onError, s.get());
    const std::string program(expression);
    if (!s->api->jq_compile(s->jq, program.c_str())) {
        std::string messages = s->messages.empty() ? "jq: error: the expression does not compile" : s->messages;
        return util::fail(util::make<CompileError>(std::move(messages)));
    }
    s->messages.clear();
    return Filter(std::move(s));
}

util::Result<std::string> Filter::Apply(std::string_view jsonText) const {
    const Api& api = *state_->api;
    if (jsonText.size() > static_cast<size_t>(INT_MAX)) return util::fail(util::make<RunError>("jq: error: input too large"));
    jv input = api.jv_parse_sized(jsonText.data(), static_cast<int>(jsonText.size()));
    if (api.jv_get_kind(input) == kInvalid) {
        return util::fail(util::make<RunError>("jq: error: the input is not JSON: " +
                                               util::displayText(api.textOf(api.jv_invalid_get_msg(input)))));
    }
    api.jq_start(state_->jq, input, 0);
    std::string out;
    for (;;) {
        jv result = api.jq_next(state_->jq);
        if (api.jv_get_kind(result) == kInvalid) {
            jv msg = api.jv_invalid_get_msg(result);
            // An invalid value without a message is the end of the results.
            if (api.jv_get_kind(msg) == kNull) {
                api.jv_free(msg);
                break;
            }
            // error(...) may carry any text the input holds: shown, not obeyed.
            return util::fail(util::make<RunError>("jq: error: " + util::displayText(api.textOf(msg))));
        }
        appendEscapingC1(out, api.textOf(api.jv_dump_string(result, 0)));
        out += '\n';
    }
    return out;
}

}  // namespace jq
