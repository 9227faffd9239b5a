#include "hosts/linux/network/CurlURLSession.h"

#include "fakes/TemporaryDirectory.h"
#include "linux/network/ScriptedServer.h"
#include "linux/network/URLSessionFixture.h"

#include <doctest/doctest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

namespace cadora::test {

namespace {

using Connection = ScriptedServer::Connection;
using namespace std::chrono_literals;

// A server that reads one request after another and answers each alike.
ScriptedServer::Script always(const std::string& answer) {
    return [answer](Connection& connection) {
        for (;;) {
            const std::string head = connection.readHead();
            connection.readBody(std::strtoul(headerField(head, "Content-Length").c_str(), nullptr, 10));
            connection.send(answer);
        }
    };
}

// A server that sends these bytes in answer to one request, and closes.
ScriptedServer::Script once(const std::string& answer) {
    return [answer](Connection& connection) {
        connection.readHead();
        connection.send(answer);
    };
}

URLRequest impatient(URLRequest request, std::chrono::seconds interval = 1s) {
    request.timeoutInterval = interval;
    return request;
}

// Environment variables for as long as the object lives; what was set before comes back.
class Environment {
public:
    explicit Environment(const std::map<std::string, std::string>& values) {
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            const char* value = std::getenv(name);
            before_[name] = value ? std::optional<std::string>(value) : std::nullopt;
            const auto wanted = values.find(name);
            put(name, wanted == values.end() ? std::nullopt : std::optional(wanted->second));
        }
    }
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
    ~Environment() {
        for (const auto& [name, value] : before_) {
            put(name, value);
        }
    }

private:
    static void put(const std::string& name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }

    std::map<std::string, std::optional<std::string>> before_;
};

// The folder of the session's network thread in /proc; empty when there is none.
std::filesystem::path networkThread() {
    for (const auto& thread : std::filesystem::directory_iterator("/proc/self/task")) {
        if (readFile(thread.path() / "comm") == "cadora-network\n") {
            return thread.path();
        }
    }
    return {};
}

std::string contextSwitches(const std::filesystem::path& thread) {
    const std::string status = readFile(thread / "status");
    return status.substr(status.find("voluntary_ctxt_switches"));
}

// A port on which connection attempts stay unanswered: its queue of connections is full.
class DeafPort {
public:
    DeafPort() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        address_.sin_family = AF_INET;
        address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address_;
        auto* generic = reinterpret_cast<sockaddr*>(&address_);
        REQUIRE(::bind(listener_.get(), generic, length) == 0);
        REQUIRE(::listen(listener_.get(), 0) == 0);
        REQUIRE(::getsockname(listener_.get(), generic, &length) == 0);
        for (int attempt = 0; attempt < 16; ++attempt) {
            FileDescriptor& filler =
                fillers_.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            const bool begun = ::connect(filler.get(), generic, length) != 0 && errno == EINPROGRESS;
            pollfd ready{filler.get(), POLLOUT, 0};
            if (begun && ::poll(&ready, 1, 100) == 0) {
                return;
            }
        }
        FAIL("the queue of connections never filled up");
    }

    std::string authority() const { return "127.0.0.1:" + std::to_string(ntohs(address_.sin_port)); }

private:
    FileDescriptor listener_;
    sockaddr_in address_{};
    std::vector<FileDescriptor> fillers_;
};

// A port of this machine that nobody listens on.
std::string refusingAuthority() {
    const ScriptedServer server([](Connection&) {});
    return server.authority();
}

} // namespace

TEST_CASE("a request goes out as it was made, and its answer comes back") {
    ScriptedServer server([](Connection& connection) {
        connection.readHead();
        CHECK(connection.readBody(11) == "{\"a\":\"\xC3\xA9\"}\n");
        connection.send(httpAnswer(200, std::string("with\0zero", 9)));
    });
    URLSessionFixture fixture;
    URLRequest request = fixture.request(server.origin() + "/a/../b//c%2Fd?q=%20&&x#fragment", "POST");
    request.headers.setValue("application/json", "Content-Type");
    request.headers.setValue("", "X-Empty");
    request.httpBody = "{\"a\":\"\xC3\xA9\"}\n";

    const RequestOutcome outcome = fixture.data(request);

    CHECK(outcome.status() == 200);
    CHECK(outcome.data() == std::string("with\0zero", 9));
    const std::string head = server.heads().at(0);
    CHECK(head.rfind("POST /a/../b//c%2Fd?q=%20&&x HTTP/1.1\r\n", 0) == 0);
    CHECK(headerField(head, "Host") == server.authority());
    CHECK(headerField(head, "Authorization") == "Bearer hidden-token");
    CHECK(headerField(head, "Content-Type") == "application/json");
    CHECK(headerField(head, "Content-Length") == "11");
    CHECK(head.find("\r\nX-Empty:\r\n") != std::string::npos);
    CHECK(headerField(head, "Expect").empty());
}

TEST_CASE("every method is sent by its name, with a length where there is a body to speak of") {
    for (const auto& [method, length] : std::map<std::string, std::string>{
             {"GET", ""}, {"HEAD", ""}, {"POST", "0"}, {"PUT", "0"}, {"DELETE", "0"}}) {
        CAPTURE(method);
        ScriptedServer server(once(method == "HEAD" ? httpAnswer(200, "", "") : httpAnswer(200, "x")));
        URLSessionFixture fixture;
        const RequestOutcome outcome = fixture.data(fixture.request(server.origin() + "/", method));
        CHECK(outcome.status() == 200);
        const std::string head = server.heads().at(0);
        CHECK(head.rfind(method + " / HTTP/1.1\r\n", 0) == 0);
        CHECK(headerField(head, "Content-Length") == length);
        CHECK(headerField(head, "Content-Type").empty());
    }
}

TEST_CASE("any status is an answer, not a failure") {
    for (const int status : {200, 201, 204, 300, 304, 400, 401, 403, 404, 408, 417, 429, 500, 503, 599}) {
        CAPTURE(status);
        ScriptedServer server(once(status == 204 || status == 304
                                       ? "HTTP/1.1 " + std::to_string(status) + " X\r\n\r\n"
                                       : httpAnswer(status, "body")));
        URLSessionFixture fixture;
        CHECK(fixture.data(fixture.request(server.origin() + "/", "POST")).status() == status);
    }
}

TEST_CASE("interim answers are passed over") {
    ScriptedServer server(once("HTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n" + httpAnswer(200, "final")));
    URLSessionFixture fixture;
    CHECK(fixture.data(fixture.request(server.origin() + "/")).data() == "final");
}

TEST_CASE("a chunked answer and one that ends with the connection are read to their end") {
    URLSessionFixture fixture;
    ScriptedServer chunked(
        once("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2;x=y\r\nde\r\n0\r\n\r\n"));
    CHECK(fixture.data(fixture.request(chunked.origin() + "/")).data() == "abcde");
    ScriptedServer closing(once("HTTP/1.1 200 OK\r\n\r\nto the end"));
    CHECK(fixture.data(fixture.request(closing.origin() + "/")).data() == "to the end");
}

TEST_CASE("an answer of the greatest size allowed is taken, a larger one is a failure") {
    URLSessionFixture fixture({1000, {}, 20s});
    ScriptedServer fitting(once(httpAnswer(200, std::string(1000, 'x'))));
    CHECK(fixture.data(fixture.request(fitting.origin() + secretPath)).data().size() == 1000);

    const std::vector<std::string> answers = {
        httpAnswer(200, std::string(1001, 'x')),
        "HTTP/1.1 200 OK\r\n\r\n" + std::string(1001, 'x'),
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + std::string(1001, 'x') +
            "\r\n0\r\n\r\n",
        "HTTP/1.1 200 OK\r\nX-Long: " + std::string(1001, 'x') + "\r\n\r\n",
    };
    for (const std::string& answer : answers) {
        ScriptedServer server(once(answer));
        const RequestOutcome outcome = fixture.data(fixture.request(server.origin() + secretPath));
        CHECK(outcome.failure() == "The answer of " + server.authority() + " is larger than 1000 bytes");
        CHECK(outcome.domain() == "URLSession");
    }
}

TEST_CASE("an answer that comes byte by byte without end is given up, at every place where it can drip") {
    for (const auto& [beginning, drop] : std::vector<std::pair<std::string, std::string>>{
             {"", "HTTP/1.1 103 Early Hints\r\n\r\n"},
             {"HTTP/1.1 200 OK\r\n", "X-Field: x\r\n"},
             {"HTTP/1.1 200 OK\r\n\r\n", "x"},
             {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "1\r\nx\r\n"}}) {
        ScriptedServer server([beginning = beginning, drop = drop](Connection& connection) {
            connection.readHead();
            connection.send(beginning);
            for (;;) {
                connection.send(drop);
                std::this_thread::sleep_for(50ms);
            }
        });
        URLSessionFixture fixture({100'000, {}, 20s, 2s});
        const RequestOutcome outcome =
            fixture.data(impatient(fixture.request(server.origin() + secretPath, "POST")));
        CHECK(outcome.failure() ==
              "The answer of " + server.authority() + " was not complete after 2 seconds");
    }
}

TEST_CASE("redirects don't lengthen the time that an answer may take") {
    ScriptedServer server([](Connection& connection) {
        for (;;) {
            connection.readHead();
            std::this_thread::sleep_for(300ms);
            connection.send(httpAnswer(307, "", "Location: /again\r\n"));
        }
    });
    URLSessionFixture fixture({100'000, {}, 20s, 1s});
    CHECK(fixture.data(fixture.request(server.origin() + secretPath)).failure() ==
          "The answer of " + server.authority() + " was not complete after 1 second");
}

TEST_CASE("a header line beyond all measure is what it is, not a lack of memory") {
    ScriptedServer server([](Connection& connection) {
        connection.readHead();
        connection.send("HTTP/1.1 200 OK\r\nX-Long: " + std::string(1'000'000, 'x') + "\r\n\r\n");
    });
    URLSessionFixture fixture;
    CHECK(fixture.data(fixture.request(server.origin() + secretPath)).failure() ==
          server.authority() + " sent an answer with a header line that is too long");
}

TEST_CASE("an answer without end is cut off") {
    ScriptedServer server([](Connection& connection) {
        connection.readHead();
        connection.send("HTTP/1.1 200 OK\r\n\r\n");
        for (;;) {
            connection.send(std::string(65536, 'x'));
        }
    });
    URLSessionFixture fixture;
    CHECK(fixture.data(fixture.request(server.origin() + secretPath)).failure() ==
          "The answer of " + server.authority() + " is larger than 4 MiB");
}

TEST_CASE("a broken exchange is a failure in plain words") {
    const auto failureAgainst = [](const ScriptedServer::Script& script) {
        ScriptedServer server(script);
        URLSessionFixture fixture;
        const RequestOutcome outcome = fixture.data(fixture.request(server.origin() + secretPath, "POST"));
        CHECK(outcome.domain() == "URLSession");
        std::string text = outcome.failure();
        CHECK(text.find(server.authority()) != std::string::npos);
        return text.replace(text.find(server.authority()), server.authority().size(), "HOST");
    };
    CHECK(failureAgainst([](Connection& connection) { connection.readHead(); }) ==
          "The connection to HOST was lost: it was closed without an answer");
    CHECK(failureAgainst([](Connection& connection) {
              connection.readHead();
              connection.reset();
          }) == "The connection to HOST was lost: Connection reset by peer");
    CHECK(failureAgainst(once("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf")) ==
          "The connection to HOST was lost: the answer is incomplete");
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    CHECK(failureAgainst(once(chunked + "5\r\nhal")) ==
          "The connection to HOST was lost: the answer is incomplete");
    for (const std::string& rubbish :
         {chunked + "hidden\r\n", std::string("HTTP/1.1 200 OK\r\nContent-Length: hidden\r\n\r\n")}) {
        CHECK(failureAgainst(once(rubbish)) == "HOST sent an answer that is not valid HTTP");
    }
}

TEST_CASE("an answer that is not HTTP has no status") {
    for (const char* bytes :
         {"SSH-2.0-OpenSSH_9.2\r\n", "hidden\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", "HTTX/1.1 200 OK\r\n\r\n",
          "HTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\nhidden\r\n"}) {
        ScriptedServer server(once(bytes));
        URLSessionFixture fixture;
        const RequestOutcome outcome = fixture.data(fixture.request(server.origin() + "/", "POST"));
        REQUIRE(outcome.answer);
        CHECK(!outcome.answer->response.statusCode);
        CHECK(outcome.answer->data.empty());
    }
}

TEST_CASE("as many header fields go out as fit into what a header may hold" * doctest::timeout(60)) {
    constexpr int count = 30'000;
    ScriptedServer server(always(httpAnswer(200)));
    URLSessionFixture fixture;
    URLRequest request = fixture.request(server.origin() + secretPath);
    for (int i = 0; i < count; ++i) {
        request.headers.setValue("1", "x-" + std::to_string(i));
    }
    CHECK(fixture.data(request).status() == 200);
    CHECK(headerField(server.heads().at(0), "x-29999") == "1");
    request.headers.setValue(std::string(512 * 1024, 'x'), "x-more");
    CHECK(fixture.data(request).failure() == "Couldn’t send the request to " + server.authority() +
                                                 ": its header fields hold what HTTP can’t carry");
}

TEST_CASE("nobody listening is a failure that says so") {
    const std::string authority = refusingAuthority();
    URLSessionFixture fixture;
    const RequestOutcome outcome = fixture.data(fixture.request("http://" + authority + secretPath));
    CHECK(outcome.failure() == "Couldn’t connect to " + authority + ": Connection refused");
    CHECK(outcome.code() == 7);
}

TEST_CASE("a name that doesn't resolve is a failure that names the host") {
    const Environment environment({});
    URLSessionFixture fixture;
    const std::string host = std::string(64, 'x') + ".invalid";
    CHECK(fixture.data(fixture.request("http://" + host + secretPath)).failure() ==
          "Couldn’t find the server " + host + ": its name could not be resolved");
}

TEST_CASE("only absolute http and https URLs are requested") {
    URLSessionFixture fixture;
    for (const char* url : {"/relative", "relative", "//host/path", "ftp://127.0.0.1/x", "file:///etc/passwd",
                            "gopher://127.0.0.1/x", "cadora://x", "mailto:a@b", "http://", "http:///path",
                            "http://user:hidden@127.0.0.1/", "http://127.0.0.1:99999/"}) {
        CAPTURE(std::string(url));
        const RequestOutcome outcome = fixture.data(fixture.request(url));
        CHECK(outcome.failure() == "Couldn’t send the request: unsupported URL");
        CHECK(outcome.code() == 1);
    }
}

TEST_CASE("a header field or method that would end its line is not sent") {
    ScriptedServer server(always(httpAnswer(200)));
    URLSessionFixture fixture;
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{{"X-Field", "a\r\nX-Forged: b"},
                                                          {"X-Field", "a\nb"},
                                                          {"X-Field", std::string("a\0b", 3)},
                                                          {"X Field", "a"},
                                                          {"X-Field: b\r\nX", "a"},
                                                          {"", "a"}}) {
        URLRequest request = fixture.request(server.origin() + secretPath);
        request.headers.setValue(value, name);
        CHECK(fixture.data(request).failure() == "Couldn’t send the request to " + server.authority() +
                                                     ": its header fields hold what HTTP can’t carry");
    }
    CHECK(fixture.data(fixture.request(server.origin() + secretPath, "GET / HTTP/1.1\r\n")).failure() ==
          "Couldn’t send the request to " + server.authority() + ": unusable HTTP method");
    CHECK(server.connectionCount() == 0);
}

TEST_CASE("the fields that frame a request are the session's own") {
    ScriptedServer server(always(httpAnswer(200)));
    URLSessionFixture fixture;
    URLRequest request = fixture.request(server.origin() + "/", "POST");
    request.httpBody = "four";
    for (const char* name : {"host", "content-length", "transfer-encoding", "connection", "expect"}) {
        request.headers.setValue("chunked", name);
    }
    CHECK(fixture.data(request).status() == 200);
    const std::string head = server.heads().at(0);
    CHECK(head.find("chunked") == std::string::npos);
    CHECK(headerField(head, "Host") == server.authority());
    CHECK(headerField(head, "Content-Length") == "4");
}

TEST_CASE("no cookie is kept") {
    ScriptedServer server(always(httpAnswer(200, "", "Set-Cookie: a=b; Path=/\r\n")));
    URLSessionFixture fixture;
    CHECK(fixture.data(fixture.request(server.origin() + "/")).status() == 200);
    CHECK(fixture.data(fixture.request(server.origin() + "/")).status() == 200);
    CHECK(headerField(server.heads().at(1), "Cookie").empty());
}

TEST_CASE("an exchange in which nothing moves for the interval fails") {
    const std::vector<std::string> beginnings = {"", "HTTP/1.1 200 OK\r\nContent-",
                                                 "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf"};
    for (const std::string& beginning : beginnings) {
        CAPTURE(beginning);
        ScriptedServer server([&](Connection& connection) {
            connection.readHead();
            connection.send(beginning);
            connection.drain();
        });
        URLSessionFixture fixture;
        const auto begin = std::chrono::steady_clock::now();
        const RequestOutcome outcome = fixture.data(impatient(fixture.request(server.origin() + secretPath)));
        CHECK(std::chrono::steady_clock::now() - begin >= 1s);
        CHECK(outcome.failure() ==
              "The connection to " + server.authority() + " timed out: no progress for 1 second");
        CHECK(outcome.code() == 28);
    }
}

TEST_CASE("a slow answer that keeps coming doesn't time out, however long it takes in all") {
    ScriptedServer server([](Connection& connection) {
        connection.readHead();
        connection.send("HTTP/1.1 200 OK\r\nContent-Length: 12\r\n\r\n");
        for (int i = 0; i < 12; ++i) {
            std::this_thread::sleep_for(200ms);
            connection.send("x");
        }
    });
    URLSessionFixture fixture;
    CHECK(fixture.data(impatient(fixture.request(server.origin() + "/"), 2s)).data() == "xxxxxxxxxxxx");
}

TEST_CASE("a machine that doesn't answer the attempt to connect is a time-out") {
    const DeafPort port;
    URLSessionFixture fixture;
    const RequestOutcome outcome =
        fixture.data(impatient(fixture.request("http://" + port.authority() + secretPath)));
    CHECK(outcome.failure() ==
          "Couldn’t connect to " + port.authority() + ": timed out, no answer for 1 second");
    CHECK(outcome.code() == 28);
}

TEST_CASE("a machine that accepts but never shakes hands is a time-out") {
    ScriptedServer server([](Connection& connection) { connection.drain(); });
    URLSessionFixture fixture;
    CHECK(fixture.data(impatient(fixture.request("https://" + server.authority() + secretPath))).failure() ==
          "Couldn’t connect to " + server.authority() + ": timed out, no answer for 1 second");
}

TEST_CASE("a cancelled request's completion is never called, and its connection is closed") {
    std::atomic<bool> arrived = false;
    ScriptedServer server([&](Connection& connection) {
        connection.readHead();
        arrived = true;
        connection.drain();
    });
    URLSessionFixture fixture;
    const auto outcome = std::make_shared<RequestOutcome>();
    const CancelAction cancel =
        fixture.session->data(fixture.request(server.origin() + "/"), URLSessionFixture::into(outcome));
    REQUIRE(fixture.actor.runUntil([&] { return arrived.load(); }));
    cancel();
    CHECK(fixture.actor.runUntil([&] { return server.endedCount() == 1; }));
    CHECK(outcome->calls == 0);
}

TEST_CASE("a completion that is on its way when the request is cancelled is not called") {
    ScriptedServer server(always(httpAnswer(200)));
    URLSessionFixture fixture;
    const auto cancelled = std::make_shared<RequestOutcome>();
    const auto other = std::make_shared<RequestOutcome>();
    const CancelAction cancel =
        fixture.session->data(fixture.request("unsupported"), URLSessionFixture::into(cancelled));
    fixture.session->data(fixture.request("unsupported"), URLSessionFixture::into(other));
    cancel();
    cancel();
    CHECK(fixture.ended(other).failure() == "Couldn’t send the request: unsupported URL");
    CHECK(cancelled->calls == 0);
}

TEST_CASE("a request that is cancelled at once does no harm to the others") {
    ScriptedServer server(always(httpAnswer(200)));
    URLSessionFixture fixture;
    const auto cancelled = std::make_shared<RequestOutcome>();
    for (int i = 0; i < 20; ++i) {
        fixture.session->data(fixture.request(server.origin() + "/"), URLSessionFixture::into(cancelled))();
        CHECK(fixture.data(fixture.request(server.origin() + "/")).status() == 200);
    }
    CHECK(cancelled->calls == 0);
}

TEST_CASE("cancelling after the end, or after the session's end, does nothing") {
    ScriptedServer server(always(httpAnswer(200)));
    URLSessionFixture fixture;
    const auto outcome = std::make_shared<RequestOutcome>();
    const CancelAction cancel =
        fixture.session->data(fixture.request(server.origin() + "/"), URLSessionFixture::into(outcome));
    CHECK(fixture.ended(outcome).status() == 200);
    cancel();
    fixture.session.reset();
    cancel();
    CHECK(outcome->calls == 1);
}

TEST_CASE("a session that ends with requests under way closes their connections and calls nobody") {
    std::atomic<int> arrived = 0;
    ScriptedServer server([&](Connection& connection) {
        connection.readHead();
        ++arrived;
        connection.drain();
    });
    const DeafPort deaf;
    URLSessionFixture fixture;
    const auto outcome = std::make_shared<RequestOutcome>();
    for (int i = 0; i < 3; ++i) {
        fixture.session->data(fixture.request(server.origin() + "/"), URLSessionFixture::into(outcome));
    }
    fixture.session->data(fixture.request("http://" + deaf.authority() + "/"),
                          URLSessionFixture::into(outcome));
    REQUIRE(fixture.actor.runUntil([&] { return arrived == 3; }));
    fixture.session.reset();
    CHECK(networkThread().empty());
    CHECK(fixture.actor.runUntil([&] { return server.endedCount() == 3; }));
    CHECK(outcome->calls == 0);
}

TEST_CASE("a completion that waits for its turn when the session ends is not called") {
    URLSessionFixture fixture;
    const auto outcome = std::make_shared<RequestOutcome>();
    fixture.session->data(fixture.request("unsupported"), URLSessionFixture::into(outcome));
    fixture.session.reset();
    bool turned = false;
    fixture.actor.post([&] { turned = true; });
    CHECK(fixture.actor.runUntil([&] { return turned; }));
    CHECK(outcome->calls == 0);
}

TEST_CASE("many requests at once are all answered") {
    ScriptedServer server(always(httpAnswer(200, "x")));
    URLSessionFixture fixture;
    const auto outcome = std::make_shared<RequestOutcome>();
    for (int i = 0; i < 50; ++i) {
        fixture.session->data(fixture.request(server.origin() + "/", "POST"),
                              URLSessionFixture::into(outcome));
    }
    CHECK(fixture.actor.runUntil([&] { return outcome->calls == 50; }));
    CHECK(!outcome->error);
}

TEST_CASE("a request may be made within the completion of another") {
    ScriptedServer server(always(httpAnswer(200, "x")));
    URLSessionFixture fixture;
    const auto outcome = std::make_shared<RequestOutcome>();
    fixture.session->data(fixture.request(server.origin() + "/first"), [&](const auto&) {
        fixture.session->data(fixture.request(server.origin() + "/second"), URLSessionFixture::into(outcome));
    });
    CHECK(fixture.ended(outcome).status() == 200);
}

TEST_CASE("a connection serves the next request too") {
    ScriptedServer server(always(httpAnswer(200)));
    URLSessionFixture fixture;
    for (int i = 0; i < 3; ++i) {
        CHECK(fixture.data(fixture.request(server.origin() + "/", "POST")).status() == 200);
    }
    CHECK(server.connectionCount() == 1);
}

TEST_CASE("a connection that the server closed meanwhile is replaced, and the whole request sent there") {
    ScriptedServer server([](Connection& connection) {
        connection.readHead();
        connection.readBody(4);
        connection.send(httpAnswer(200));
        if (connection.number() == 0) {
            // The next request is on its way already when this connection ends.
            connection.readHead();
            connection.reset();
        }
    });
    URLSessionFixture fixture;
    URLRequest request = fixture.request(server.origin() + "/", "POST");
    request.httpBody = "body";
    CHECK(fixture.data(request).status() == 200);
    CHECK(fixture.data(request).status() == 200);
    CHECK(server.connectionCount() == 2);
}

TEST_CASE("while nothing is under way, the network thread sleeps and in the end goes") {
    ScriptedServer server(always(httpAnswer(200)));
    {
        URLSessionFixture fixture({1000, {}, 1h});
        CHECK(networkThread().empty());
        CHECK(fixture.data(fixture.request(server.origin() + "/")).status() == 200);
        const auto thread = networkThread();
        REQUIRE(!thread.empty());
        // It goes to sleep soon after its answer, and from then on its counts stand still.
        REQUIRE(fixture.actor.runUntil([&] {
            const std::string before = contextSwitches(thread);
            std::this_thread::sleep_for(300ms);
            return before == contextSwitches(thread);
        }));
        const std::string before = contextSwitches(thread);
        std::this_thread::sleep_for(1s);
        CHECK(contextSwitches(thread) == before);
        CHECK(fixture.data(fixture.request(server.origin() + "/")).status() == 200);
        CHECK(contextSwitches(thread) != before);
    }
    URLSessionFixture fixture({1000, {}, 50ms});
    for (int i = 0; i < 3; ++i) {
        CHECK(fixture.data(fixture.request(server.origin() + "/")).status() == 200);
        CHECK(fixture.actor.runUntil([] { return networkThread().empty(); }));
    }
    CHECK(server.connectionCount() == 4);
}

TEST_CASE("requests that come in while the network thread goes are not lost") {
    ScriptedServer server(always(httpAnswer(200)));
    URLSessionFixture fixture({1000, {}, 0ms});
    for (int i = 0; i < 200; ++i) {
        CHECK(fixture.data(fixture.request(server.origin() + "/")).status() == 200);
    }
}

TEST_CASE("a connection that the server closes while idle wakes nobody for long") {
    ScriptedServer server(once(httpAnswer(200)));
    URLSessionFixture fixture({1000, {}, 1h});
    CHECK(fixture.data(fixture.request(server.origin() + "/")).status() == 200);
    CHECK(fixture.actor.runUntil([&] { return server.endedCount() == 1; }));
    const auto thread = networkThread();
    CHECK(fixture.actor.runUntil([&] {
        const std::string before = contextSwitches(thread);
        std::this_thread::sleep_for(300ms);
        return before == contextSwitches(thread);
    }));
}

TEST_CASE(
    "the system's proxy carries requests, except those to the machine itself and those that it exempts") {
    ScriptedServer proxy(always(httpAnswer(200, "by proxy")));
    ScriptedServer direct(always(httpAnswer(200, "direct")));
    const Environment environment({{"http_proxy", proxy.origin()}, {"no_proxy", "exempt.invalid"}});
    URLSessionFixture fixture;
    CHECK(fixture.data(fixture.request("http://far.invalid/path")).data() == "by proxy");
    CHECK(proxy.heads().at(0).rfind("GET http://far.invalid/path HTTP/1.1\r\n", 0) == 0);
    CHECK(fixture.data(fixture.request(direct.origin() + "/")).data() == "direct");
    const std::string exempt = std::string(64, 'x') + ".exempt.invalid";
    CHECK(fixture.data(fixture.request("http://" + exempt + "/")).failure() ==
          "Couldn’t find the server " + exempt + ": its name could not be resolved");
}

TEST_CASE("a proxy that can't be reached or refuses is named as the reason") {
    ScriptedServer proxy(once(httpAnswer(403)));
    const std::string nobody = refusingAuthority();
    const Environment environment(
        {{"http_proxy", "http://" + nobody}, {"https_proxy", "http://user:hidden@" + proxy.authority()}});
    URLSessionFixture fixture;
    CHECK(fixture.data(fixture.request("http://far.invalid" + secretPath)).failure() ==
          "Couldn’t connect to far.invalid through the system’s proxy: Connection refused");
    CHECK(fixture.data(fixture.request("https://far.invalid" + secretPath)).failure() ==
          "Couldn’t connect to far.invalid: the system’s proxy refused with HTTP status 403");
    const std::string head = proxy.heads().at(0);
    CHECK(head.rfind("CONNECT far.invalid:443 HTTP/1.1\r\n", 0) == 0);
    CHECK(headerField(head, "Authorization").empty());
}

TEST_CASE("a proxy's word that it is connected is no early answer to an upload") {
    const std::string recording(100'000, 'x');
    ScriptedServer proxy(
        [&](Connection& connection) {
            connection.readHead();
            connection.send("HTTP/1.1 200 Connection established\r\n\r\n");
            connection.startTLS();
            connection.readHead();
            CHECK(connection.readBody(recording.size()) == recording);
            connection.send(httpAnswer(200));
        },
        {0, "far.invalid", true});
    const Environment environment({{"https_proxy", "http://" + proxy.authority()}});
    const TemporaryDirectory folder;
    URLSessionFixture fixture({1000, folder.file("authorities.pem", proxy.certificate()), 20s});
    CHECK(fixture.upload(fixture.request("https://far.invalid/", "PUT"), folder.file("recording", recording))
              .status() == 200);
}

TEST_CASE("https trusts the configured authorities, and nobody else") {
    ScriptedServer server(always(httpAnswer(200, "secure")), {0, "127.0.0.1"});
    const TemporaryDirectory folder;
    const auto authorities = folder.file("authorities.pem", server.certificate());

    URLSessionFixture trusting({1000, authorities, 20s});
    CHECK(trusting.data(trusting.request(server.origin() + "/")).data() == "secure");

    URLSessionFixture usual;
    const RequestOutcome outcome = usual.data(usual.request(server.origin() + secretPath));
    CHECK(outcome.failure() == "Couldn’t make a secure connection to " + server.authority() +
                                   ": its certificate can’t be trusted (self-signed certificate)");
    CHECK(server.heads().size() == 1);
}

TEST_CASE("https refuses a certificate for somebody else") {
    ScriptedServer server(always(httpAnswer(200)), {0, "other.invalid"});
    const TemporaryDirectory folder;
    URLSessionFixture fixture({1000, folder.file("authorities.pem", server.certificate()), 20s});
    const std::string text = fixture.data(fixture.request(server.origin() + secretPath)).failure();
    CHECK(text.rfind("Couldn’t make a secure connection to " + server.authority() + ": ", 0) == 0);
    CHECK(server.heads().empty());
}

TEST_CASE("https to a server that doesn't speak it is a failure of the secure connection") {
    ScriptedServer server([](Connection& connection) {
        connection.send(httpAnswer(400));
        connection.drain();
    });
    URLSessionFixture fixture;
    const std::string text =
        fixture.data(fixture.request("https://" + server.authority() + secretPath)).failure();
    CHECK(text.rfind("Couldn’t make a secure connection to " + server.authority() + ": ", 0) == 0);
}

TEST_CASE("an encrypted connection that breaks off is a failure, not the end of the program") {
    ScriptedServer server(
        [](Connection& connection) {
            connection.readHead();
            connection.reset();
        },
        {0, "127.0.0.1"});
    const TemporaryDirectory folder;
    URLSessionFixture fixture({1000, folder.file("authorities.pem", server.certificate()), 20s});
    const std::string text = fixture.data(fixture.request(server.origin() + secretPath)).failure();
    CHECK(text.rfind("The connection to " + server.authority() + " was lost", 0) == 0);
}

TEST_CASE("redirects lead to the answer behind them, and say GET where they must") {
    struct Case {
        int status;
        std::string method;
        std::string next;
    };
    const std::vector<Case> cases = {
        {301, "POST", "GET"},  {302, "POST", "GET"},      {303, "POST", "GET"}, {307, "POST", "POST"},
        {308, "POST", "POST"}, {301, "PUT", "PUT"},       {302, "PUT", "PUT"},  {303, "PUT", "GET"},
        {307, "PUT", "PUT"},   {308, "PUT", "PUT"},       {301, "GET", "GET"},  {303, "HEAD", "HEAD"},
        {307, "GET", "GET"},   {308, "DELETE", "DELETE"},
    };
    for (const Case& expected : cases) {
        CAPTURE(expected.status);
        CAPTURE(expected.method);
        ScriptedServer server([&](Connection& connection) {
            for (int i = 0; i < 2; ++i) {
                const std::string head = connection.readHead();
                const std::string body = connection.readBody(
                    std::strtoul(headerField(head, "Content-Length").c_str(), nullptr, 10));
                const bool repeats = i == 0 || expected.next == expected.method;
                CHECK(body ==
                      (repeats && expected.method != "GET" && expected.method != "HEAD" ? "body" : ""));
                connection.send(i == 0 ? httpAnswer(expected.status, "", "Location: ../there?x=y\r\n")
                                       : httpAnswer(200));
            }
        });
        URLSessionFixture fixture;
        URLRequest request = fixture.request(server.origin() + "/a/b/c?d", expected.method);
        request.headers.setValue("text/plain", "Content-Type");
        request.headers.setValue("7", "X-Cadora-User-Id");
        request.httpBody = "body";
        CHECK(fixture.data(request).status() == 200);
        const std::string head = server.heads().at(1);
        CHECK(head.rfind(expected.next + " /a/there?x=y HTTP/1.1\r\n", 0) == 0);
        CHECK(headerField(head, "Authorization") == "Bearer hidden-token");
        CHECK(headerField(head, "X-Cadora-User-Id") == "7");
        CHECK(headerField(head, "Content-Type") == (expected.next == expected.method ? "text/plain" : ""));
    }
}

TEST_CASE("what identifies the user goes to its own origin only, and isn't found again on the way back") {
    std::string home;
    ScriptedServer elsewhere([&](Connection& connection) {
        connection.readHead();
        connection.send(httpAnswer(307, "", "Location: " + home + "/back\r\n"));
    });
    ScriptedServer server([&](Connection& connection) {
        for (;;) {
            const bool first = connection.readHead().find(" / HTTP") != std::string::npos;
            connection.send(first ? httpAnswer(307, "", "Location: " + elsewhere.origin() + "/\r\n")
                                  : httpAnswer(200));
        }
    });
    home = server.origin();
    URLSessionFixture fixture;
    URLRequest request = fixture.request(server.origin() + "/");
    request.headers.setValue("7", "x-cadora-user-id");
    request.headers.setValue("a=b", "Cookie");
    request.headers.setValue("application/json", "Accept");
    CHECK(fixture.data(request).status() == 200);
    for (const std::string& head : {elsewhere.heads().at(0), server.heads().at(1)}) {
        CHECK(headerField(head, "Authorization").empty());
        CHECK(headerField(head, "X-Cadora-User-Id").empty());
        CHECK(headerField(head, "Cookie").empty());
        CHECK(headerField(head, "Accept") == "application/json");
    }
}

TEST_CASE("twenty redirects are followed, not one more") {
    for (const int redirects : {20, 21}) {
        int requests = 0;
        ScriptedServer server([&](Connection& connection) {
            for (;;) {
                connection.readHead();
                connection.send(requests++ < redirects ? httpAnswer(302, "moved", "Location: /again\r\n")
                                                       : httpAnswer(200, "there"));
            }
        });
        URLSessionFixture fixture;
        const RequestOutcome outcome = fixture.data(fixture.request(server.origin() + secretPath));
        CHECK(requests == 21);
        if (redirects == 20) {
            CHECK(outcome.data() == "there");
        } else {
            CHECK(outcome.failure() ==
                  "The request to " + server.authority() + " failed: too many HTTP redirects");
            CHECK(outcome.code() == 47);
        }
    }
}

TEST_CASE("a redirect without a place to go to is the answer") {
    URLSessionFixture fixture;
    for (const int status : {301, 302, 303, 307, 308}) {
        ScriptedServer server(once(httpAnswer(status, "stay")));
        const RequestOutcome outcome = fixture.data(fixture.request(server.origin() + "/"));
        CHECK(outcome.status() == status);
        CHECK(outcome.data() == "stay");
    }
    ScriptedServer choices(once(httpAnswer(300, "choose", "Location: /elsewhere\r\n")));
    CHECK(fixture.data(fixture.request(choices.origin() + "/")).status() == 300);
}

TEST_CASE("a redirect to anything but http and https is a failure") {
    URLSessionFixture fixture;
    for (const char* location : {"file:///etc/passwd", "ftp://127.0.0.1/hidden",
                                 "http://user:hidden@127.0.0.1/", "http://", "cadora://hidden"}) {
        CAPTURE(std::string(location));
        ScriptedServer server(once(httpAnswer(302, "", "Location: " + std::string(location) + "\r\n")));
        CHECK(fixture.data(fixture.request(server.origin() + secretPath)).failure() ==
              server.authority() + " redirected the request to an unsupported URL");
    }
}

TEST_CASE("a redirect from https to http is a failure, and nothing goes there") {
    ScriptedServer insecure(always(httpAnswer(200)));
    ScriptedServer server(once(httpAnswer(307, "", "Location: " + insecure.origin() + "/\r\n")),
                          {0, "127.0.0.1"});
    const TemporaryDirectory folder;
    URLSessionFixture fixture({1000, folder.file("authorities.pem", server.certificate()), 20s});
    CHECK(fixture.data(fixture.request(server.origin() + secretPath, "POST")).failure() ==
          server.authority() + " redirected the request to an insecure connection (http)");
    CHECK(insecure.connectionCount() == 0);
}

TEST_CASE("a failure behind a redirect names the host where it happened") {
    const std::string nobody = refusingAuthority();
    ScriptedServer server(once(httpAnswer(302, "", "Location: http://" + nobody + secretPath + "\r\n")));
    URLSessionFixture fixture;
    CHECK(fixture.data(fixture.request(server.origin() + secretPath)).failure() ==
          "Couldn’t connect to " + nobody + ": Connection refused");
}

} // namespace cadora::test
