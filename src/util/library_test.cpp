// The loader of optional libraries: a library opens with every function of
// its table bound, or fails naming the Debian package to install.
#include "util/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

constexpr util::LibraryInfo info(const char* file) { return {file, "libexample1", "the example needs the library"}; }

TEST(OptionalLibraries, BindEveryFunctionOfTheTable) {
    double (*cosine)(double) = nullptr;
    double (*root)(double) = nullptr;
    const util::LibraryFunction functions[] = {{"cos", &cosine}, {"sqrt", &root}};
    auto st = util::openLibrary(info("libm.so.6"), functions);
    ASSERT_TRUE(st) << st.error().text();
    ASSERT_NE(cosine, nullptr);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(cosine(0.0), 1.0);
    EXPECT_EQ(root(81.0), 9.0);
}

TEST(OptionalLibraries, AMissingLibraryOrFunctionNamesThePackage) {
    void (*fn)() = nullptr;
    struct Case {
        const char* file;
        const char* function;
        const char* detail;
    };
    const Case cases[] = {
        {"libexample-not-installed.so.1", "cos", "libexample-not-installed.so.1"},
        {"libm.so.6", "curl_easy_init", "libm.so.6 has no function curl_easy_init"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const util::LibraryFunction functions[] = {{"sqrt", &fn}, {c.function, &fn}};
        auto st = util::openLibrary(info(c.file), functions);
        ASSERT_FALSE(st);
        const auto* missing = st.error().as<util::LibraryMissingError>();
        ASSERT_NE(missing, nullptr) << st.error().text();
        EXPECT_THAT(missing->detail(), HasSubstr(c.detail));
        EXPECT_EQ(st.error().text(), std::string("the example needs the library ") + c.file +
                                         ", which could not be loaded (" + missing->detail() +
                                         "); install the Debian package libexample1");
    }
}

}  // namespace
