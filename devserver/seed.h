// The seed fixture built into the executable (devserver/fixtures/seed.json
// at build time), the state a development platform starts from unless it is
// given another one.
#pragma once

#include <string_view>

namespace devserver {

std::string_view builtinSeed();

}  // namespace devserver
