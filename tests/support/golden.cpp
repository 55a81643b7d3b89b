#include "support/golden.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <vector>

namespace testsupport {

namespace {

namespace fs = std::filesystem;

std::vector<std::string_view> splitLines(std::string_view s) {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        size_t nl = s.find('\n');
        if (nl == std::string_view::npos) nl = s.size() - 1;
        out.push_back(s.substr(0, nl + 1));
        s.remove_prefix(nl + 1);
    }
    return out;
}

std::optional<std::string> readWhole(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

bool writingGolden() {
    const char* v = std::getenv("TRELLISFAB_UPDATE_GOLDEN");
    return v != nullptr && std::string_view(v) == "1";
}

std::string lineDiff(std::string_view want, std::string_view got) {
    const auto a = splitLines(want), b = splitLines(got);
    // Longest common subsequence of lines; golden texts are short.
    std::vector<std::vector<size_t>> lcs(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = a.size(); i-- > 0;)
        for (size_t j = b.size(); j-- > 0;)
            lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    struct Line {
        char mark;
        std::string_view text;
    };
    std::vector<Line> lines;
    size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        if (i < a.size() && j < b.size() && a[i] == b[j]) lines.push_back({' ', a[i++]}), ++j;
        else if (i < a.size() && (j == b.size() || lcs[i + 1][j] >= lcs[i][j + 1])) lines.push_back({'-', a[i++]});
        else lines.push_back({'+', b[j++]});
    }
    std::string out;
    size_t lastShown = 0;
    bool any = false;
    for (size_t k = 0; k < lines.size(); ++k) {
        bool near = false;
        for (size_t d = (k >= 2 ? k - 2 : 0); d < std::min(lines.size(), k + 3) && !near; ++d) near = lines[d].mark != ' ';
        if (!near) continue;
        if (any && k > lastShown + 1) out += "  ...\n";
        out += lines[k].mark;
        out += ' ';
        out.append(lines[k].text);
        if (out.back() != '\n') out += "  (no line break at the end)\n";
        lastShown = k;
        any = true;
    }
    return out;
}

std::string compareGolden(const std::string& dir, const std::map<std::string, std::string>& texts) {
    const fs::path root(dir);
    if (writingGolden()) {
        fs::create_directories(root);
        for (const auto& entry : fs::directory_iterator(root))
            if (!texts.contains(entry.path().filename().string())) fs::remove(entry.path());
        for (const auto& [name, text] : texts) std::ofstream(root / name, std::ios::binary) << text;
        return "";
    }
    std::string report;
    for (const auto& [name, text] : texts) {
        auto want = readWhole(root / name);
        if (!want) report += "missing " + (root / name).string() + "\n";
        else if (*want != text) report += "differs " + (root / name).string() + " (- golden, + now):\n" + lineDiff(*want, text);
    }
    if (fs::is_directory(root)) {
        for (const auto& entry : fs::directory_iterator(root))
            if (!texts.contains(entry.path().filename().string())) report += "stale " + entry.path().string() + "\n";
    }
    if (!report.empty())
        report += "If the change is intended, run scripts/update-golden.sh and review the files' diff.\n";
    return report;
}

}  // namespace testsupport
