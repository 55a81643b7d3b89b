// api: sends one request under the API base URL with the user's token and
// passes the answer on as received. It goes through the same client as every
// other command, so the token, the redirect rules, proxies, certificates,
// the answer cap and --verbose are theirs; only the path, method, headers and
// body are the user's.
#include "cmd/api.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <sstream>

#include <fmt/format.h>

#include "client/errors.h"
#include "cmd/capture_buffer.h"
#include "json/record.h"
#include "util/display.h"
#include "util/fd_output.h"
#include "util/os_error.h"
#include "util/text.h"
#include "util/url.h"

namespace cmd {

namespace {

// The most a request body read from a file or standard input may take.
constexpr size_t kMaxInputBytes = 64u << 20;

struct APIOptions {
    std::string method;
    std::string input;
    std::vector<std::string> fields;       // -f key=value (text)
    std::vector<std::string> typedFields;  // -F key=value (number, true, false, null)
    std::vector<std::string> headers;      // -H "Name: value"
    bool include = false;
};

// The path must stay under the API base URL: a URL of its own, a
// scheme-relative "//host", or dot segments that climb out of the base path
// would send the token somewhere the user did not choose.
util::Status checkPath(const std::string& path) {
    if (!util::schemeOf(path).empty() && path.find("://") != std::string::npos)
        return util::fail(util::errorf("{} is a URL: give a path under the API base URL, such as /v1/workspaces",
                                       util::quote(path)));
    if (path.empty() || path[0] != '/' || path.starts_with("//"))
        return util::fail(util::errorf("path {} must begin with a single \"/\", such as /v1/workspaces",
                                       util::quote(path)));
    std::string_view p(path);
    p = p.substr(0, p.find_first_of("?#"));
    for (std::string_view seg : util::split(p, '/')) {
        if (seg == "." || seg == ".." || util::equalFold(seg, "%2e") || util::equalFold(seg, "%2e%2e") ||
            util::equalFold(seg, ".%2e") || util::equalFold(seg, "%2e."))
            return util::fail(util::errorf("path {} must not hold \".\" or \"..\" segments", util::quote(path)));
    }
    return {};
}

util::Result<std::string> normalMethod(const APIOptions& opts, bool hasBody) {
    if (opts.method.empty()) return std::string(hasBody ? "POST" : "GET");
    std::string m = opts.method;
    std::transform(m.begin(), m.end(), m.begin(), [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    static const char* const known[] = {"GET", "POST", "PUT", "PATCH", "DELETE"};
    if (std::find(std::begin(known), std::end(known), m) == std::end(known))
        return util::fail(util::errorf("unsupported method {} (use GET, POST, PUT, PATCH or DELETE)",
                                       util::quote(opts.method)));
    if (m == "GET" && hasBody) return util::fail("a GET request carries no body: use --method POST, PUT or PATCH");
    return m;
}

// "key=value" split at the first "=".
util::Result<std::pair<std::string, std::string>> splitField(const std::string& flag, const std::string& kv) {
    size_t eq = kv.find('=');
    if (eq == std::string::npos || eq == 0)
        return util::fail(util::errorf("{} {}: expected key=value", flag, util::quote(kv)));
    return std::pair{kv.substr(0, eq), kv.substr(eq + 1)};
}

// The JSON object that -f and -F build, members sorted by key. The parser
// keeps each flag's values apart, so the order between an -f and an -F on the
// line is lost: a key repeated with one flag keeps its last value (a script
// may append an override), but one given to both is refused rather than
// settled by which flag it was.
util::Result<std::string> fieldBody(const APIOptions& opts) {
    json::Value obj = json::Value::object();
    for (const auto& kv : opts.fields) {
        auto f = TF_TRY(splitField("-f", kv));
        obj[f.first] = f.second;
    }
    json::Value typed = json::Value::object();
    for (const auto& kv : opts.typedFields) {
        auto f = TF_TRY(splitField("-F", kv));
        auto v = json::detail::parseFirst(f.second, true);
        if (f.second.empty() || !v || !(v->is_number() || v->is_boolean() || v->is_null()))
            return util::fail(util::errorf(
                "-F {}: the value must be a number, true, false or null (use -f for a text)", util::quote(kv)));
        // An integer past 64 bits would go out rounded to a nearby double:
        // a different number than the one given.
        if (v->is_number_float() && f.second.find_first_of(".eE") == std::string::npos)
            return util::fail(util::errorf("-F {}: the integer does not fit in 64 bits (use -f to send it as a text)",
                                           util::quote(kv)));
        if (obj.contains(f.first))
            return util::fail(util::errorf("key {} is given with both -f and -F", util::quote(f.first)));
        typed[f.first] = std::move(*v);
    }
    obj.update(typed);
    return json::encode(obj);
}

util::Result<std::string> readInput(Invocation& in, const std::string& name) {
    auto tooLong = [&] {
        return util::fail(util::errorf("reading {}: longer than {} MiB", util::quote(name), kMaxInputBytes >> 20));
    };
    auto osFailure = [&](int err) {
        return util::fail(util::errorf("reading {}: {}", util::quote(name), util::osErrorText(err)));
    };
    std::string data;
    char buf[65536];
    if (name == "-") {
        std::istream* src = in.env.in;
        while (*src) {
            src->read(buf, sizeof buf);
            const auto n = static_cast<size_t>(src->gcount());
            if (n > kMaxInputBytes - data.size()) return tooLong();
            data.append(buf, n);
        }
        if (src->bad()) return util::fail(util::errorf("reading {}: read failed", util::quote(name)));
        return data;
    }
    // The system's own reason for a missing file, a folder, a denied read.
    int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return osFailure(errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return osFailure(errno);
        if (n == 0) return data;
        if (static_cast<size_t>(n) > kMaxInputBytes - data.size()) return tooLong();
        data.append(buf, static_cast<size_t>(n));
    }
}

util::Result<std::vector<client::Client::RawHeader>> parseHeaders(const std::vector<std::string>& lines) {
    std::vector<client::Client::RawHeader> out;
    for (const auto& line : lines) {
        size_t colon = line.find(':');
        if (colon == std::string::npos)
            return util::fail(util::errorf("-H {}: expected \"Name: value\"", util::quote(line)));
        out.push_back({std::string(util::trim(std::string_view(line).substr(0, colon), " \t")),
                       std::string(util::trim(std::string_view(line).substr(colon + 1), " \t"))});
    }
    return out;
}

bool hasHeader(const std::vector<client::Client::RawHeader>& headers, std::string_view name) {
    for (const auto& h : headers)
        if (util::equalFold(h.name, name)) return true;
    return false;
}

// Text of the answer for a terminal: control characters made visible line
// by line, so that the line breaks stay line breaks.
std::string forTerminal(std::string_view text) {
    std::string out;
    for (std::string_view line : util::split(text, '\n')) {
        if (!out.empty()) out += '\n';
        util::appendDisplayText(out, util::trimRight(line, "\r"));
    }
    return out;
}

// The body as received, written from the answer itself; on a terminal, JSON
// indented token by token (escaped by the JSON writer, C1 controls included,
// members and duplicate keys in the answer's order) and any other text with
// its control characters made visible.
void writeBody(std::ostream& out, const std::string& body, bool terminal) {
    if (!terminal || body.empty()) {
        out.write(body.data(), static_cast<std::streamsize>(body.size()));
        return;
    }
    if (json::isIndentable(body)) {
        json::Writer w(2, &out, true);
        json::writeIndented(body, w);
        w.out() += '\n';
        w.finish();
        return;
    }
    std::string shown = forTerminal(body);
    if (!shown.ends_with('\n')) shown += '\n';
    out << shown;
}

util::Status runAPI(Invocation& in, const APIOptions& opts) {
    const std::string& path = in.args.at(0);
    TF_TRY(checkPath(path));
    if (opts.include && in.filtered) return util::fail("--include and --jq cannot be used together");
    if (!opts.input.empty() && (!opts.fields.empty() || !opts.typedFields.empty()))
        return util::fail("--input and -f/-F cannot be used together");

    std::string body;
    const bool hasBody = !opts.input.empty() || !opts.fields.empty() || !opts.typedFields.empty();
    if (!opts.input.empty()) {
        body = TF_TRY(readInput(in, opts.input));
    } else if (hasBody) {
        body = TF_TRY(fieldBody(opts));
    }
    auto method = TF_TRY(normalMethod(opts, hasBody));
    auto headers = TF_TRY(parseHeaders(opts.headers));
    if (hasBody && !hasHeader(headers, "Content-Type")) headers.push_back({"Content-Type", "application/json"});

    auto c = TF_TRY(in.client());
    auto resp = TF_TRY(c.Send(method, path, body, headers));

    const bool terminal = !in.filtered && in.env.stdoutIsTTY();
    if (opts.include) in.env.out << (terminal ? forTerminal(resp.head) : resp.head) << '\n';
    const bool success = resp.status >= 200 && resp.status <= 299;
    // For a filter, the body itself: no copy of it beside the answer.
    if (!success || in.capture == nullptr || !in.capture->adopt(std::move(resp.body)))
        writeBody(in.env.out, resp.body, terminal);
    TF_TRY(util::outputStatus(in.env.out));

    if (!success)
        return util::fail(util::make<client::APIResponseError>(method, c.apiURL() + path, resp.status,
                                                               std::move(resp.body)));
    return {};
}

}  // namespace

void addAPI(cli::Command& root, Env& env) {
    declare<APIOptions>(
        root, env,
        {.use = "api <path>",
         .shortHelp = "Send an authenticated request to the API",
         .longHelp =
             "Send one request to the TrellisFab API with your login, for endpoints that have no\n"
             "command yet and for scripts.\n\n"
             "The <path> is a path under the API base URL, with its query: /v1/projects?workspace=my-team.\n"
             "A full URL is refused: the token is only ever sent to the API.\n\n"
             "The method is GET, or POST when a body is given. The body is a file (--input, - for\n"
             "standard input) or a JSON object built from -f key=value (text) and -F key=value\n"
             "(number, true, false or null). A key given twice with one of them keeps its last value;\n"
             "one given to both is refused.\n\n"
             "The answer's body is written as received (indented when it is JSON and standard output\n"
             "is a terminal). A status outside 200-299 writes the body too, then the error report on\n"
             "standard error, and exits 1.",
         .examples = {"  trellisfab api /v1/workspaces",
                      "  trellisfab api '/v1/projects?workspace=my-team' --jq '.projects[].name'",
                      "  trellisfab api /v1/orders/8001/issues -f title=\"Wrong footprint on C12\"",
                      "  trellisfab api -X PUT /v1/bom/1003/part -F partId=5001",
                      "  echo '{\"partId\": 5001}' | trellisfab api -X PUT /v1/bom/1003/part --input -",
                      "  trellisfab api -i /v1/workspaces"},
         .args = 1,
         .usage = Usage::UntilClientBuilt,
         .jq = true},
        runAPI, [](cli::Command& c, APIOptions& o) {
            c.addFlag(cli::textFlag("method", "X", &o.method, "HTTP method (default GET, or POST with a body)"));
            c.addFlag(cli::textFlag("input", "", &o.input, "Read the request body from a file (- for standard input)"));
            c.addFlag(cli::arrayFlag("field", "f", &o.fields, "Add a text member key=value to the JSON body"));
            c.addFlag(cli::arrayFlag("typed-field", "F", &o.typedFields,
                                     "Add a member key=value whose value is a number, true, false or null"));
            c.addFlag(cli::arrayFlag("header", "H", &o.headers, "Add a request header \"Name: value\""));
            c.addFlag(cli::switchFlag("include", "i", &o.include, "Print the status line and headers before the body"));
        });
}

}  // namespace cmd
