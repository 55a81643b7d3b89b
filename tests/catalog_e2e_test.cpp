// The catalogue, orders and issues end to end: the built trellisfab against
// the development platform's seed, from logging in to a raised issue that
// the listing then shows.
#include <regex>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/devserver_process.h"
#include "support/harness.h"

namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

#ifdef TRELLISFAB_DEVSERVER_EXE

// Runs the built executable as a user would, through one chain of commands against a private
// server, and compares exit codes, standard output and standard error. The steps share one
// temporary home, so the login has to come first: the later commands run with what it stored
// there. The issue raised near the end gives an id that the two listings after it must contain.
// Expected rows and ids come from the server's seed, so changing the seed means changing them here
// too.
TEST(CatalogEndToEnd, SearchPartsReadOrdersRaiseAndListAnIssue) {
    testsupport::DevServer server({"--auto-approve", "--token-secret", "e2e-catalog-test-secret"});
    ASSERT_FALSE(server.url().empty()) << "the development platform did not start";

    testsupport::TempDir home;
    const testsupport::ExeOptions opts = testsupport::devServerClientOptions(server, home);
    // Holds `opts` by reference, so every command gets the same environment and home.
    auto tf = [&](const std::vector<std::string>& args) { return testsupport::runExe(args, opts); };

    auto login = tf({"auth", "login", "--login-url", server.url()});
    ASSERT_EQ(login.exitCode, 0) << login.out << login.err;

    // Parts: a catalogue hit, the JSON form, and a query that finds nothing.
    auto search = tf({"part", "search", "LM358"});
    ASSERT_EQ(search.exitCode, 0) << search.err;
    EXPECT_THAT(search.out, StartsWith("MPN                  Manufacturer             Description"));
    // MatchesRegex has to match the whole output, so the outer groups absorb the other rows.
    // Between them, `[^\n]*` keeps the match within one row that starts with LM358 and ends in an
    // integer, which may be negative.
    EXPECT_THAT(search.out, MatchesRegex("(.|\n)*\nLM358[^\n]* -?[0-9]+\n(.|\n)*"));
    EXPECT_EQ(search.err, "");

    auto searchJSON = tf({"part", "search", "100nF 0402", "--json"});
    ASSERT_EQ(searchJSON.exitCode, 0) << searchJSON.err;
    EXPECT_THAT(searchJSON.out, StartsWith("{\n  \"query\": "));
    // The indentation pins the nesting: two spaces mean a top-level key, the six before `moq` a
    // key deeper down.
    EXPECT_THAT(searchJSON.out, HasSubstr("\n  \"exactMatches\": "));
    EXPECT_THAT(searchJSON.out, HasSubstr("\n      \"moq\": "));

    // Finding nothing is not a failure: the exit code is 0, and the message goes to standard error
    // so that standard output stays empty.
    auto nothing = tf({"part", "search", "no such part & co"});
    EXPECT_EQ(nothing.exitCode, 0) << nothing.err;
    EXPECT_EQ(nothing.out, "");
    EXPECT_EQ(nothing.err, "No parts found for \"no such part & co\"\n");

    // Orders of the seed.
    auto orders = tf({"order", "list", "--workspace", "my-team"});
    ASSERT_EQ(orders.exitCode, 0) << orders.err;
    EXPECT_EQ(orders.out,
              "ID       Status         Date           Qty  Payment    Project\n"
              "26445    in_production  2024-04-20      10  paid       sensor-node\n"
              "26446    shipped        2024-03-05       5  paid       sensor-node\n");

    // The sign and the leading zero must be accepted and the number read as decimal: 26445, not
    // the 11557 that octal would give.
    auto order = tf({"order", "show", "+026445"});
    ASSERT_EQ(order.exitCode, 0) << order.err;
    EXPECT_EQ(order.out,
              "Order:    26445\nURN:      urn:trellisfab:order:26445\nName:     sensor-node r2 x10\n"
              "Status:   in_production\nQuantity: 10\nValue:    $1234.50\nPayment:  paid\nPO:       PO-77\n"
              "\nProject:  sensor-node (ID: 42, rev 2)\n"
              "\nCreated:  2024-04-20 10:05:00 UTC\nQuoted:   2024-05-06\nEst ship: 2024-05-08\n");

    auto shipped = tf({"order", "show", "8001", "--json"});
    ASSERT_EQ(shipped.exitCode, 0) << shipped.err;
    // The value is a bare JSON number, while the tracking number below is a quoted string.
    EXPECT_THAT(shipped.out, HasSubstr("\n  \"value\": 2380.75,\n"));
    EXPECT_THAT(shipped.out, HasSubstr("\n  \"trackingNumber\": \"1Z999AA10123456785\",\n"));

    // An order of a workspace the user does not belong to.
    auto foreign = tf({"order", "show", "7001"});
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_EQ(foreign.out, "");
    EXPECT_THAT(foreign.err, StartsWith("Error: API request returned a non-success response.\n"));
    EXPECT_THAT(foreign.err, HasSubstr("\nStatus: 404 Not Found\n"));

    // Raise an issue, then find it among the open issues of its order.
    auto created = tf({"issue", "create", "8001", "--title", "Wrong footprint on C12", "--comment", "Seen at AOI"});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    std::smatch m;
    // `m` points into `created.out`, so that string must stay unchanged until the id is copied
    // out.
    ASSERT_TRUE(std::regex_search(created.out, m, std::regex("^ID:          ([0-9]+)\n")));
    const std::string id = m[1];
    EXPECT_THAT(created.out, MatchesRegex("ID:          [0-9]+\nProject:     2001\nOrder:       8001\n"
                                          "Title:       Wrong footprint on C12\nStatus:      open\n"
                                          "Created by:  ada@example.com\nCreated:     [0-9T:.Z+-]+\nUpdated:     [0-9T:.Z+-]+\n"));

    auto open = tf({"issue", "list", "-w", "acme-electronics", "--order", "8001", "--status", "open"});
    ASSERT_EQ(open.exitCode, 0) << open.err;
    EXPECT_THAT(open.out, StartsWith("ID       PROJECT      ORDER      TITLE                          STATUS   CREATED BY"));
    EXPECT_THAT(open.out, HasSubstr("\n601      2001         8001       BOM mismatch on U2             open     "
                                    "grace@example.com    2024-06-29\n"));
    // The id and date differ between runs, so this row is matched by pattern, unlike the seeded
    // row 601 above. The id is digits only and can go into the regex unescaped.
    EXPECT_THAT(open.out, MatchesRegex("(.|\n)*\n" + id + " +2001 +8001 +Wrong footprint on C12 +open +ada@example.com +"
                                       "[0-9]{4}-[0-9]{2}-[0-9]{2}\n"));
    EXPECT_THAT(open.out, testing::Not(HasSubstr("Connector J2")));  // closed
    EXPECT_THAT(open.out, testing::Not(HasSubstr("stencil")));       // another order

    auto both = tf({"issue", "list", "-w", "acme-electronics", "--status", "open,closed", "--json"});
    ASSERT_EQ(both.exitCode, 0) << both.err;
    EXPECT_THAT(both.out, StartsWith("[\n  {\n    \"id\": "));
    // The closed issue appears once `closed` is asked for, which shows that its absence above came
    // from the status filter.
    EXPECT_THAT(both.out, HasSubstr("\"title\": \"Connector J2 rotated 180 degrees\""));
    // The trailing comma stops a longer id from matching: 602 would not be found in 6021.
    EXPECT_THAT(both.out, HasSubstr("\"id\": " + id + ",\n"));

    auto missing = tf({"issue", "create", "999999", "--title", "Nobody's order"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_THAT(missing.err, StartsWith("Error: API request returned a non-success response.\n"));
    // The report must name the method and full URL, including the order number given.
    EXPECT_THAT(missing.err, HasSubstr("Request: POST " + server.url() + "/v1/orders/999999/issues\nStatus: 404 Not Found\n"));
}

#else

TEST(CatalogEndToEnd, SearchPartsReadOrdersRaiseAndListAnIssue) {
    // Keeps the test's name in the results as skipped instead of letting it disappear.
    GTEST_SKIP() << "trellisfab-devserver is not part of this build";
}

#endif

}  // namespace
