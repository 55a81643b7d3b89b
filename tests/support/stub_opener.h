// Stand-ins for the desktop's URL opener in the login tests.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/raw_http_client.h"
#include "util/error.h"

namespace stubopener {

// Plays the browser for an in-process login: given as the opener, it
// records the login page URL and, on a thread of its own, requests each of
// paths from the loopback server the URL's redirect_uri names (one request
// per connection), keeping the status codes and bodies.
class BrowserStub {
public:
    explicit BrowserStub(std::vector<std::string> paths = {}) : paths_(std::move(paths)) {}
    ~BrowserStub() { finish(); }
    BrowserStub(const BrowserStub&) = delete;
    BrowserStub& operator=(const BrowserStub&) = delete;

    // The opener to hand to the login; it fails with failure when that is
    // not empty (an opener that cannot be started), and then requests nothing.
    std::function<util::Status(const std::string&)> opener(std::string failure = "") {
        return [this, failure](const std::string& url) -> util::Status {
            std::lock_guard lock(mu_);
            ++calls_;
            if (!failure.empty()) return util::fail(failure);
            url_ = url;
            browser_ = std::thread([this, url] { browse(url); });
            return {};
        };
    }

    // Waits until the requests are done; the URL given to the opener, or ""
    // when it was not called (or failed).
    std::string openedURL() {
        finish();
        std::lock_guard lock(mu_);
        return url_;
    }
    int calls() {
        std::lock_guard lock(mu_);
        return calls_;
    }

    // Filled once openedURL has returned.
    std::vector<int> codes;
    std::vector<std::string> bodies;

private:
    void finish() {
        std::thread t;
        {
            std::lock_guard lock(mu_);
            t = std::move(browser_);
        }
        if (t.joinable()) t.join();
    }

    void browse(const std::string& url) {
        // "...redirect_uri=http://localhost:PORT/cb"
        const std::string marker = "redirect_uri=http://localhost:";
        size_t at = url.find(marker);
        if (at == std::string::npos) return;
        const int port = std::atoi(url.c_str() + at + marker.size());
        for (const auto& path : paths_) {
            auto r = rawhttp::roundTrip(port, "GET " + path +
                                                  " HTTP/1.1\r\nHost: localhost\r\nUser-Agent: test\r\n"
                                                  "Connection: close\r\n\r\n");
            codes.push_back(r.status);
            bodies.push_back(r.body);
        }
    }

    std::vector<std::string> paths_;
    std::mutex mu_;
    std::thread browser_;
    std::string url_;
    int calls_ = 0;
};

// A program to start as the real opener: writes its arguments, the targets
// of its standard streams and its process id into dir, waits until the file
// dir/release exists, writes to its standard output and error, and finally
// creates dir/done.
inline std::string openerScript(const std::string& dir) {
    return "#!/bin/sh\n"
           "d='" + dir + "'\n"
           "printf '%s\\n' \"$#\" \"$@\" > \"$d/args\"\n"
           // Read before the redirection, which would change fd 1.
           "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
           "printf '%s\\n' \"$fds\" > \"$d/fds\"\n"
           "env > \"$d/env\"\n"
           "echo $$ > \"$d/pid\"\n"
           "while [ ! -e \"$d/release\" ]; do sleep 0.05; done\n"
           "echo \"opener output\"\n"
           "echo \"opener error output\" >&2\n"
           "touch \"$d/done\"\n";
}

// Waits (generously) until path exists.
inline bool waitForFile(const std::string& path) {
    for (int i = 0; i < 600; ++i) {
        if (testsupport::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

}  // namespace stubopener
