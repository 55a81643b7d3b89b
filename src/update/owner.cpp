#include "update/owner.h"

#include <dirent.h>

#include <fstream>
#include <memory>
#include <string_view>

namespace update {

namespace {

bool listNames(const std::string& listPath, const std::string& path) {
    std::ifstream list(listPath);
    std::string line;
    while (std::getline(list, line))
        if (line == path) return true;
    return false;
}

}  // namespace

std::optional<std::string> owningPackage(const std::string& path, const std::string& infoDir) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(infoDir.c_str()), &::closedir);
    if (!dir) return std::nullopt;
    const std::string ownList = std::string(kOwnPackage) + ".list";
    if (listNames(infoDir + "/" + ownList, path)) return std::string(kOwnPackage);
    while (const dirent* e = ::readdir(dir.get())) {
        std::string_view name = e->d_name;
        if (name.size() <= 5 || !name.ends_with(".list") || name == ownList) continue;
        if (!listNames(infoDir + "/" + std::string(name), path)) continue;
        std::string_view pkg = name.substr(0, name.size() - 5);
        return std::string(pkg.substr(0, pkg.find(':')));
    }
    return std::nullopt;
}

}  // namespace update
