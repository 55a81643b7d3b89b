# Writes OUTPUT: a C++ source that holds the bytes of INPUT as
# devserver::builtinSeed(), so that the executable starts without its
# source folder. Run at build time: cmake -DINPUT=... -DOUTPUT=... -P this file.
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){24})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}" "// Generated from ${INPUT} by embed_seed.cmake; do not edit.
#include \"seed.h\"

namespace devserver {

namespace {
constexpr unsigned char kSeed[] = {
    ${bytes}
};
}  // namespace

std::string_view builtinSeed() { return {reinterpret_cast<const char*>(kSeed), sizeof kSeed}; }

}  // namespace devserver
")
