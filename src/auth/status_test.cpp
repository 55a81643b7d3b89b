#include "auth/status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <variant>

#include "credentials/credentials.h"
#include "support/fixtures.h"
#include "support/pipe_rescue.h"
#include "util/base64url.h"

namespace {

using testsupport::makeJWT;
using testsupport::ScopedEnv;
using testsupport::TempDir;

class AuthStatus : public ::testing::Test {
protected:
    TempDir tmp;
    ScopedEnv env{{"TZ", std::string("UTC")}};
    std::string dir() const { return tmp.file("trellisfab"); }
    std::string file() const { return tmp.file("trellisfab/credentials.json"); }
    void store(const std::string& content) {
        mkdir((tmp.file("trellisfab")).c_str(), 0700);
        testsupport::writeFile(file(), content, 0600);
    }
    // A record as `auth login` stores it.
    static credentials::Credentials record(const std::string& token, const std::string& apiURL = "https://api.example.com/v") {
        credentials::Credentials c;
        c.Version = 1;
        c.Token = token;
        c.APIURL = apiURL;
        return c;
    }
    void save(const credentials::Credentials& c) { testsupport::saveCredentials(tmp.path(), c); }
};

TEST_F(AuthStatus, Reports) {
    const std::string valid = makeJWT(R"({"sub":"u-42","name":"Ada Lovelace","exp":4102444800,"iss":"x","aud":"cli"})");
    struct Case {
        const char* name;
        // No file, a record saved by the credentials module, or raw text
        // that no record gives.
        std::variant<std::monostate, credentials::Credentials, std::string> file;
        std::string wantOut;
        std::string wantErr;  // "" means success
    };
    const Case cases[] = {
        {"not logged in", std::monostate{}, "Not logged in.\nRun `tf auth login` to authenticate.\n", ""},
        {"valid",
         record(valid),
         "User:    Ada Lovelace\n"
         "User ID: u-42\n"
         "API URL: https://api.example.com/v\n"
         "Expires: 2100-01-01T00:00:00Z\n"
         "Status:  valid\n",
         ""},
        {"no exp is expired at the epoch",
         record(makeJWT(R"({"sub":"u-1","name":"B"})")),
         "User:    B\n"
         "User ID: u-1\n"
         "API URL: https://api.example.com/v\n"
         "Expires: 1970-01-01T00:00:00Z\n"
         "Status:  expired\n"
         "Run `tf auth login` to re-authenticate.\n",
         ""},
        {"control characters in the token's texts are shown escaped",
         record(makeJWT(R"({"sub":"u\u001b[2J","name":"Eve\u0007\nUser:    root","exp":4102444800})")),
         "User:    Eve\\x07\\nUser:    root\n"
         "User ID: u\\x1b[2J\n"
         "API URL: https://api.example.com/v\n"
         "Expires: 2100-01-01T00:00:00Z\n"
         "Status:  valid\n",
         ""},
        {"no name, no stored api_url",
         record(makeJWT(R"({"sub":"u-1","exp":4102444800})"), ""),
         "User:    \n"
         "User ID: u-1\n"
         "API URL: \n"
         "Expires: 2100-01-01T00:00:00Z\n"
         "Status:  valid\n",
         ""},
        {"token without dot", record("nodots"), "Stored token is invalid.\n",
         "decoding token: invalid JWT: expected 3 parts, got 1"},
        {"file holding null has an empty token", std::string("null"), "Stored token is invalid.\n",
         "decoding token: invalid JWT: expected 3 parts, got 1"},
        {"padded payload",
         record(util::base64urlEncode("{}") + "." + util::base64urlEncode(R"({"sub":"ab"})") + "=.sig"),
         "Stored token is invalid.\n", "decoding token: decoding JWT payload: illegal base64 data at input byte 16"},
        {"line break in the stored token", record(valid + "\r\nX-Injected: 1"), "Stored token is invalid.\n",
         "decoding token: invalid JWT: byte " + std::to_string(valid.size()) + " (0x0d) is not a base64url character"},
        {"file not JSON", std::string("{\"token\": "), "", "reading credentials: "},
        {"api_url a number", std::string(R"({"token": "a.b.c", "api_url": 1})"), "", "reading credentials: "},
    };
    for (const auto& c : cases) {
        unlink(file().c_str());
        if (const auto* rec = std::get_if<credentials::Credentials>(&c.file)) save(*rec);
        if (const auto* raw = std::get_if<std::string>(&c.file)) store(*raw);
        std::ostringstream out;
        auto st = auth::Status(out, dir());
        EXPECT_EQ(out.str(), c.wantOut) << c.name;
        if (c.wantErr.empty()) {
            EXPECT_TRUE(st) << c.name << ": " << st.error().text();
            continue;
        }
        ASSERT_FALSE(st) << c.name;
        if (c.wantErr.ends_with(": ")) {
            EXPECT_TRUE(st.error().text().starts_with(c.wantErr)) << c.name << ": " << st.error().text();
            EXPECT_NE(st.error().cause(), nullptr) << c.name;
        } else {
            EXPECT_EQ(st.error().text(), c.wantErr) << c.name;
        }
    }
}

TEST_F(AuthStatus, NamedPipeAtTheCredentialsPathDoesNotHang) {
    mkdir((tmp.file("trellisfab")).c_str(), 0700);
    ASSERT_EQ(mkfifo(file().c_str(), 0600), 0);
    testsupport::PipeRescue rescue(file());
    std::ostringstream out;
    auto st = auth::Status(out, dir());
    EXPECT_FALSE(rescue.fired()) << "status waited on the pipe";
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "reading credentials: open " + file() + ": not a regular file");
    EXPECT_EQ(out.str(), "");
}

TEST_F(AuthStatus, ExpiryInTheLocalTimeZone) {
    ScopedEnv berlin{{"TZ", std::string("Europe/Berlin")}};
    save(record(makeJWT(R"({"sub":"u","name":"N","exp":1750000000})")));
    std::ostringstream out;
    ASSERT_TRUE(auth::Status(out, dir()));
    EXPECT_NE(out.str().find("Expires: 2025-06-15T17:06:40+02:00\n"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("Status:  expired\n"), std::string::npos) << out.str();
}

TEST_F(AuthStatus, LogoutRemovesTheFileAndMayRunTwice) {
    save(record(makeJWT(R"({"sub":"u"})")));
    for (int i = 0; i < 2; ++i) {
        std::ostringstream out;
        ASSERT_TRUE(auth::Logout(out, dir())) << i;
        EXPECT_EQ(out.str(), "Logged out.\n");
        EXPECT_FALSE(testsupport::exists(file()));
    }
    EXPECT_TRUE(testsupport::exists(tmp.file("trellisfab"))) << "the folder stays";
    std::ostringstream out;
    ASSERT_TRUE(auth::Status(out, dir()));
    EXPECT_EQ(out.str(), "Not logged in.\nRun `tf auth login` to authenticate.\n");
}

TEST_F(AuthStatus, LogoutFailure) {
    mkdir((tmp.file("trellisfab")).c_str(), 0700);
    mkdir(file().c_str(), 0700);
    testsupport::writeFile(file() + "/x", "x");
    std::ostringstream out;
    auto st = auth::Logout(out, dir());
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(), "removing credentials: remove " + file() + ": is a directory");
    ASSERT_NE(st.error().cause(), nullptr);
    EXPECT_EQ(st.error().cause()->text(), "remove " + file() + ": is a directory");
    EXPECT_EQ(out.str(), "");
}

}  // namespace
