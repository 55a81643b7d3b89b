// Placeholder until the error report lands.
#include "cmd/report.h"

namespace cmd {

std::string FormatError(const util::Error* err) {
    if (!err || err->text().empty()) return "";
    return "Error: " + err->text();
}

}  // namespace cmd
