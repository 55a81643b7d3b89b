// The entry point's last word on a run: output that could not be written
// and memory that ran out both end in the one report and exit 1.
#include "cmd/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <memory_resource>
#include <new>
#include <vector>
#include <ostream>

#include "support/command_fixture.h"
#include "util/fd_output.h"

namespace {

using namespace commandtest;

// A stream on /dev/full: every write fails with ENOSPC, as on a full disk.
class FullDevice {
public:
    FullDevice() : fd_(::open("/dev/full", O_WRONLY | O_CLOEXEC)), buf_(fd_), out_(&buf_) {}
    ~FullDevice() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool opened() const { return fd_ >= 0; }
    std::ostream& stream() { return out_; }

private:
    int fd_;
    util::FdOutput buf_;
    std::ostream out_;
};

struct WriteCase {
    std::vector<std::string> words;
    std::string target;
    std::string body;
};

class OutputFailure : public CommandTest {};

TEST_F(OutputFailure, EveryWriterReportsItWithoutTheUsageText) {
    const std::string bom =
        R"({"bomLines":[{"id":7,"value":"10k","referenceDesignators":["R1"],"status":"resolved"}],"summary":{"total":1}})";
    const WriteCase cases[] = {
        {{"workspace", "list"}, "/v1/workspaces", R"({"workspaces":[{"id":1,"slug":"acme","name":"Acme"}]})"},
        {{"workspace", "list"}, "/v1/workspaces", R"({"workspaces":[]})"},
        {{"workspace", "list", "--json"}, "/v1/workspaces", R"({"workspaces":[]})"},
        {{"project", "bom", "list", "42"}, "/v1/projects/42/bom", bom},
        {{"project", "bom", "list", "42", "--csv"}, "/v1/projects/42/bom", bom},
        {{"order", "show", "26445"}, "/platform/v1/orders/26445", R"({"id":26445,"name":"batch","status":"open"})"},
        {{"order", "list", "-w", "t", "--json"}, "/platform/v1/orders?workspace=t", R"({"orders":[]})"},
        {{"project", "show", "42", "--json"}, "/v1/projects/42", kBoardJSON},
        {{"api", "/v1/workspaces"}, "/v1/workspaces", R"({"workspaces":[]})"},
        {{"auth", "token"}, "", ""},
        {{"--help"}, "", ""},
        {{"completion", "bash"}, "", ""},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(::testing::PrintToString(tc.words));
        FullDevice full;
        ASSERT_TRUE(full.opened());
        if (!tc.target.empty()) srv.on("GET", tc.target, ok(tc.body));
        stdoutStream = &full.stream();
        auto r = run(tc.words);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "Error: writing output: no space left on device\n");
    }
    stdoutStream = nullptr;
    // project show also asks for the import status; a table's answer is
    // the same failure.
    srv.on("GET", "/v1/projects/42", ok(kBoardJSON));
    srv.on("GET", "/v1/projects/42/status", ok(statusJSON("complete")));
    FullDevice full;
    stdoutStream = &full.stream();
    auto r = run({"project", "show", "42"});
    stdoutStream = nullptr;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "Error: writing output: no space left on device\n");
}

TEST_F(OutputFailure, AnotherFailureKeepsItsOwnReport) {
    // The command failed for a reason of its own before writing: that
    // reason is the report, with the usage text the command shows.
    srv.on("GET", "/v1/workspaces", status(500, "boom"));
    FullDevice full;
    stdoutStream = &full.stream();
    auto r = run({"workspace", "list"});
    stdoutStream = nullptr;
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, ::testing::StartsWith("Usage:\n"));
    EXPECT_THAT(r.err, ::testing::HasSubstr("Status: 500 Internal Server Error"));
    EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("writing output")));
}

TEST(FdOutput, KeepsTheFirstReasonAndWritesNothingAfterIt) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // Room for everything written below, so that no reader is needed.
    ASSERT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 1 << 20), 1 << 18);
    {
        util::FdOutput buf(fds[1]);
        std::ostream out(&buf);
        out << "small " << std::string(200000, 'x');  // past the buffer: written through
        EXPECT_TRUE(util::outputStatus(out)) << "a pipe with a reader takes it";
        // Nothing can be written once the reading end is gone.
        ::close(fds[0]);
        struct sigaction ignore {}, old {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &old);
        out << "more";
        auto st = util::outputStatus(out);
        ::sigaction(SIGPIPE, &old, nullptr);
        ASSERT_FALSE(st);
        EXPECT_EQ(st.error().text(), "writing output: broken pipe");
        EXPECT_EQ(buf.error(), EPIPE);
    }
    ::close(fds[1]);
}

// Memory that runs out inside a command: the allocation's failure reaches
// the entry point, which reports it like any other error.
TEST(RunOutOfMemory, IsReportedAndExitsOne) {
    testsupport::IsolatedEnv iso;
    iso.env.newClient = [](const cmd::GlobalOptions&, std::ostream&) -> util::Result<client::Client> {
        // A memory resource that has none to give: the allocation fails with
        // std::bad_alloc as one past the system's limits would, and no
        // sanitizer stands in the way.
        std::pmr::vector<char> bytes(std::pmr::null_memory_resource());
        bytes.resize(4096);
        return util::fail("unreachable: the allocation above fails");
    };
    int code = cmd::Run({"workspace", "list"}, iso.env);
    EXPECT_EQ(code, 1);
    EXPECT_THAT(iso.err.str(), ::testing::EndsWith(
                                   "Error: out of memory: the operation needed more memory than the system would give\n"));
}

// The process's run keeps its tree to the end: what it writes and the exit
// code are those of Run, for help, a completion, a usage failure and a
// handler's error.
TEST(RunOnce, WritesWhatRunWritesAndExitsTheSame) {
    const std::vector<std::vector<std::string>> lines = {
        {"--version"}, {"--help"}, {"completion", "bash"}, {"__complete", "project", ""},
        {"config", "get", "no-such-key"}, {"projekt"}, {"project", "show"},
    };
    for (const auto& words : lines) {
        SCOPED_TRACE(::testing::PrintToString(words));
        testsupport::IsolatedEnv once, each;
        int onceCode = cmd::RunOnce(words, once.env);
        int eachCode = cmd::Run(words, each.env);
        EXPECT_EQ(onceCode, eachCode);
        EXPECT_EQ(once.out.str(), each.out.str());
        EXPECT_EQ(once.err.str(), each.err.str());
        EXPECT_FALSE(once.out.str().empty() && once.err.str().empty());
    }
}

}  // namespace
