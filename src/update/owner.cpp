#include "update/owner.h"

#include <dirent.h>

#include <fstream>
#include <memory>
#include <string_view>

namespace update {

std::optional<std::string> owningPackage(const std::string& path, const std::string& infoDir) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(infoDir.c_str()), &::closedir);
    if (!dir) return std::nullopt;
    while (const dirent* e = ::readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (name.size() <= 5 || !name.ends_with(".list")) continue;
        std::ifstream list(infoDir + "/" + std::string(name));
        std::string line;
        while (std::getline(list, line)) {
            if (line != path) continue;
            std::string_view pkg = name.substr(0, name.size() - 5);
            return std::string(pkg.substr(0, pkg.find(':')));
        }
    }
    return std::nullopt;
}

}  // namespace update
