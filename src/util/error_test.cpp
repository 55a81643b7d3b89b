#include "util/error.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

util::Result<int> tryPlusOne(util::Result<int> r) { return TF_TRY(std::move(r)) + 1; }

// Each step runs only when the one before it succeeded.
util::Status tryInOrder(const util::Status& first, const util::Status& second, int& reached) {
    TF_TRY(first);
    reached = 1;
    TF_TRY(second);
    reached = 2;
    return {};
}

TEST(Try, PassesTheValueOnAndReturnsTheFailureUnchanged) {
    EXPECT_EQ(tryPlusOne(41), 42);

    util::Error cause = util::makeError("connection refused");
    util::Error failure = util::wrap("sending", cause);
    auto r = tryPlusOne(util::fail(failure));
    ASSERT_FALSE(r);
    // The very node, not a copy of its text: finders of the chain still work.
    EXPECT_EQ(&r.error().node(), &failure.node());
    ASSERT_NE(r.error().cause(), nullptr);
    EXPECT_EQ(&r.error().cause()->node(), &cause.node());
    EXPECT_EQ(r.error().text(), "sending: connection refused");
}

TEST(Try, StopsAtTheFirstFailedStatus) {
    struct Case {
        bool firstOK, secondOK;
        int wantReached;
        std::string wantError;
    };
    const Case cases[] = {
        {true, true, 2, ""},
        {true, false, 1, "second"},
        {false, true, 0, "first"},
        {false, false, 0, "first"},
    };
    for (const auto& c : cases) {
        util::Status first = c.firstOK ? util::Status{} : util::fail("first");
        util::Status second = c.secondOK ? util::Status{} : util::fail("second");
        int reached = 0;
        util::Status st = tryInOrder(first, second, reached);
        EXPECT_EQ(reached, c.wantReached) << c.firstOK << c.secondOK;
        EXPECT_EQ(st ? "" : st.error().text(), c.wantError) << c.firstOK << c.secondOK;
    }
}

TEST(Try, EvaluatesTheExpressionOnce) {
    int calls = 0;
    auto next = [&calls]() -> util::Result<int> {
        ++calls;
        if (calls > 1) return util::fail("called again");
        return calls;
    };
    auto run = [&]() -> util::Result<int> { return TF_TRY(next()) * 10; };
    EXPECT_EQ(run(), 10);
    EXPECT_EQ(calls, 1);
}

TEST(Try, MovesAMoveOnlyValueOut) {
    auto make = [](bool ok) -> util::Result<std::unique_ptr<std::string>> {
        if (!ok) return util::fail("no value");
        return std::make_unique<std::string>("moved");
    };
    auto run = [&](bool ok) -> util::Result<std::string> {
        std::unique_ptr<std::string> p = TF_TRY(make(ok));
        return *p;
    };
    EXPECT_EQ(run(true), "moved");
    ASSERT_FALSE(run(false));
    EXPECT_EQ(run(false).error().text(), "no value");

    // A named Result is copied from, not emptied.
    util::Result<std::string> named = std::string("kept");
    auto copy = [&]() -> util::Status {
        std::string s = TF_TRY(named);
        EXPECT_EQ(s, "kept");
        return {};
    };
    ASSERT_TRUE(copy());
    EXPECT_EQ(*named, "kept");
}

}  // namespace
