// The development platform end to end, in-process: the part catalogue search.
#include "server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include "support/devserver_fixture.h"

namespace devserver {
namespace {

using namespace testsupport::platform;

TEST(DevserverServer, SearchesTheCatalogue) {
    Running r;
    Api api(r, r.token());
    auto res = api.decode<api::partSearchResponse>(api.get("/v1/parts?q=lm358dr"));
    EXPECT_EQ(res.Query, "lm358dr");
    ASSERT_EQ(res.ExactMatches->size(), 1u);
    EXPECT_EQ(res.ExactMatches->at(0).MPN, "LM358DR");
    auto words = api.decode<api::partSearchResponse>(api.get("/v1/parts?q=100nF+0402"));
    EXPECT_EQ(words.Query, "100nF 0402");
    EXPECT_FALSE(words.InexactMatches->empty());
    auto none = api.get("/v1/parts?q=");
    EXPECT_EQ(none.body, "{\"query\":\"\",\"exactMatches\":[],\"inexactMatches\":[]}\n");
}

}  // namespace
}  // namespace devserver
