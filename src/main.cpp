#include <iostream>
#include <string>
#include <vector>

#include "cmd/env.h"
#include "cmd/run.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> words(argv + 1, argv + argc);
    cmd::Env env(std::cout, std::cerr);
    int code = cmd::Run(words, env);
    std::cout.flush();
    std::cerr.flush();
    return code;
}
