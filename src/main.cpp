#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "cmd/env.h"
#include "cmd/run.h"
#include "util/fd_output.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    // Standard output through a stream that keeps the reason of a failed
    // write, so that the run can report it (cmd::Run).
    util::FdOutput outBuf(STDOUT_FILENO);
    std::ostream out(&outBuf);
    std::vector<std::string> words(argv + 1, argv + argc);
    cmd::Env env(out, std::cerr);
    int code = cmd::RunOnce(words, env);
    std::cerr.flush();
    return code;
}
