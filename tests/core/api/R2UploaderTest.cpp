#include "api/R2Uploader.h"

#include "api/UploadError.h"
#include "base/Deployment.h"
#include "base/Json.h"
#include "fakes/Awaiting.h"
#include "fakes/TestPlatform.h"

#include <doctest/doctest.h>

using namespace cadora;
using namespace std::chrono_literals;
using test::TestPlatform;

namespace {

constexpr const char* path = "/key";

PresignResponse presigned() {
    return {{{"audio", "https://store.example/key?sig=1"}}, std::nullopt, std::nullopt};
}

test::Awaited<std::monostate> put(TestPlatform& platform, PresignResponse presign,
                                  const std::string& fileKey = "audio") {
    auto awaited =
        start(platform.mainActor, R2Uploader::put(fileKey, "/outbox/recording.m4a", std::move(presign)));
    platform.mainActor.runUntilIdle();
    return awaited;
}

void passWait(TestPlatform& platform, std::chrono::seconds wait) {
    REQUIRE(platform.clock.sleeperCount() == 1);
    platform.clock.advance(wait - 1ns);
    platform.mainActor.runUntilIdle();
    REQUIRE(platform.clock.sleeperCount() == 1);
    platform.clock.advance(1ns);
    platform.mainActor.runUntilIdle();
}

PlatformError lost() {
    return {"URLSession", 55, "The connection to store.example was lost"};
}

using Waits = std::vector<std::chrono::nanoseconds>;

} // namespace

TEST_CASE("the file is put to the presigned URL as audio, without the service's credentials") {
    TestPlatform platform;
    platform.keychain.store("cadoraToken", "t");
    platform.urlSession.answer(path, 200);
    const auto awaited = put(platform, presigned());
    CHECK(awaited.outcome->value);
    REQUIRE(platform.urlSession.sent.size() == 1);
    const auto& sent = platform.urlSession.sent[0];
    CHECK(sent.file == "/outbox/recording.m4a");
    CHECK(sent.request.url.text() == "https://store.example/key?sig=1");
    CHECK(sent.request.httpMethod == "PUT");
    CHECK(sent.request.timeoutInterval == 60s);
    CHECK(sent.request.headers.size() == 1);
    CHECK(sent.request.headers.value("Content-Type") == "audio/mp4");
}

TEST_CASE("the content type follows the file key, to the letter") {
    const std::pair<const char*, const char*> table[] = {{"audio", "audio/mp4"},
                                                         {"waveform", "image/webp"},
                                                         {"waveform_smooth", "image/webp"},
                                                         {"Audio", "image/jpeg"},
                                                         {"cover", "image/jpeg"}};
    for (const auto& [key, type] : table) {
        TestPlatform platform;
        platform.urlSession.answer(path, 200);
        put(platform, {{{key, "https://store.example/key"}}, std::nullopt, std::nullopt}, key);
        CHECK(platform.urlSession.sent.at(0).request.headers.value("Content-Type") == type);
    }
}

TEST_CASE("a key without a usable URL fails at once and sends nothing") {
    for (const PresignResponse& presign :
         {PresignResponse{{{"waveform", "https://s/1"}}, std::nullopt, std::nullopt},
          PresignResponse{{}, std::nullopt, std::nullopt},
          PresignResponse{{{"audio", ""}}, std::nullopt, std::nullopt},
          PresignResponse{{{"audio", "https://s/a b"}}, std::nullopt, std::nullopt}}) {
        TestPlatform platform;
        CHECK(put(platform, presign).outcome->as<UploadError>() == UploadError::missingURL("audio"));
        CHECK(platform.urlSession.sent.empty());
    }
}

TEST_CASE("an address where nothing could ever be stored is none, and isn't tried") {
    for (const char* address :
         {"/store/key", "//store.example/key", "ftp://store.example/key", "file:///etc/passwd",
          "https://user:word@store.example/key", "https:///key", "https://h:abc/", "https://[/",
          "http://a]b/", "https://h:99999/", "cadora://callback"}) {
        CAPTURE(std::string(address));
        TestPlatform platform;
        platform.urlSession.answer("", 200);
        CHECK(put(platform, {{{"audio", address}}, std::nullopt, std::nullopt}).outcome->as<UploadError>() ==
              UploadError::missingURL("audio"));
        CHECK(platform.urlSession.sent.empty());
        CHECK(platform.clock.sleeps.empty());
    }
}

TEST_CASE("a recording doesn't leave in clear where the service itself is asked over TLS") {
    REQUIRE(URL::constant(deployment::apiOrigin()).scheme() == "https");
    for (const char* address :
         {"http://store.example/key", "HTTP://store.example/key", "http://127.0.0.1/key"}) {
        TestPlatform platform;
        platform.urlSession.answer("", 200);
        CHECK(put(platform, {{{"audio", address}}, std::nullopt, std::nullopt}).outcome->as<UploadError>() ==
              UploadError::missingURL("audio"));
        CHECK(platform.urlSession.sent.empty());
    }
}

TEST_CASE("presigned headers that HTTP can't carry fail at once, as what they are") {
    const std::pair<std::string, std::string> unusable[] = {{"X-Field", "a\r\nX-Forged: b"},
                                                            {"X-Field", "a\nb"},
                                                            {"X-Field", std::string("a\0b", 3)},
                                                            {"X Field", "a"},
                                                            {"X-Field: b\r\nX", "a"},
                                                            {"", "a"},
                                                            {"X-Field\xC3\xA9", "a"},
                                                            {"X-Long", std::string(600'000, 'x')}};
    for (const auto& [name, value] : unusable) {
        TestPlatform platform;
        platform.urlSession.answer(path, 200);
        PresignResponse presign = presigned();
        presign.headers = {{"audio", {{name, {value}}}}};
        const auto error = put(platform, presign).outcome->as<json::DecodingError>();
        REQUIRE(error);
        CHECK(error->text() == "The data couldn’t be read: “headers.audio” holds what HTTP can’t carry");
        CHECK(platform.urlSession.sent.empty());
        CHECK(platform.clock.sleeps.empty());
    }
}

TEST_CASE("presigned host, length and empty headers add nothing, in any letter case") {
    TestPlatform platform;
    platform.urlSession.answer(path, 200);
    PresignResponse presign = presigned();
    presign.headers = {{"audio",
                        {{"Host", {"evil"}},
                         {"HOST", {"evil"}},
                         {"content-length", {"1"}},
                         {"Content-Length", {"2"}},
                         {"X-Empty", {}},
                         {"X-Kept", {"yes", "no"}}}},
                       {"waveform", {{"X-Other", {"1"}}}}};
    put(platform, presign);
    const auto& headers = platform.urlSession.sent.at(0).request.headers;
    CHECK(headers.size() == 2);
    CHECK(headers.value("X-Kept") == "yes");
    CHECK(headers.value("Content-Type") == "audio/mp4");
}

TEST_CASE("a presigned content type replaces ours with its first value") {
    TestPlatform platform;
    platform.urlSession.answer(path, 200);
    PresignResponse presign = presigned();
    presign.headers = {{"audio", {{"content-type", {"audio/x-m4a", "audio/aac"}}}}};
    put(platform, presign);
    const auto& headers = platform.urlSession.sent.at(0).request.headers;
    CHECK(headers.size() == 1);
    CHECK(headers.begin()->first == "content-type");
    CHECK(headers.begin()->second == "audio/x-m4a");
}

TEST_CASE("any 2xx is a success") {
    for (const int status : {200, 201, 204, 299}) {
        TestPlatform platform;
        platform.urlSession.answer(path, status);
        CHECK(put(platform, presigned()).outcome->value);
    }
}

TEST_CASE("503, 503, 200 succeeds after waits of 2 s and 4 s") {
    TestPlatform platform;
    platform.urlSession.answer(path, 503);
    platform.urlSession.answer(path, 503);
    platform.urlSession.answer(path, 200);
    const auto awaited = put(platform, presigned());
    passWait(platform, 2s);
    CHECK_FALSE(awaited.outcome->ended());
    CHECK(platform.urlSession.sent.size() == 2);
    passWait(platform, 4s);
    CHECK(awaited.outcome->value);
    CHECK(platform.urlSession.sent.size() == 3);
    CHECK(platform.clock.sleeps == Waits{2s, 4s});
}

TEST_CASE("a status that may pass is tried three times, then fails with it") {
    for (const int status : {500, 599, 408, 429}) {
        TestPlatform platform;
        platform.urlSession.answer(path, status);
        const auto awaited = put(platform, presigned());
        passWait(platform, 2s);
        passWait(platform, 4s);
        CHECK(awaited.outcome->as<UploadError>() == UploadError::http(status));
        CHECK(platform.urlSession.sent.size() == 3);
    }
}

TEST_CASE("every other status fails at once, on any attempt") {
    for (const int status : {199, 300, 301, 400, 401, 403, 404, 600}) {
        TestPlatform platform;
        platform.urlSession.answer(path, status);
        CHECK(put(platform, presigned()).outcome->as<UploadError>() == UploadError::http(status));
        CHECK(platform.urlSession.sent.size() == 1);
    }
    TestPlatform platform;
    platform.urlSession.answer(path, 503);
    platform.urlSession.answer(path, 403);
    const auto awaited = put(platform, presigned());
    passWait(platform, 2s);
    CHECK(awaited.outcome->as<UploadError>() == UploadError::http(403));
}

TEST_CASE("an answer that is not HTTP fails at once as -1") {
    TestPlatform platform;
    platform.urlSession.answerNotHTTP(path);
    CHECK(put(platform, presigned()).outcome->as<UploadError>() == UploadError::http(-1));
    CHECK(platform.urlSession.sent.size() == 1);
}

TEST_CASE("transport errors are tried again, and the last one is thrown unchanged") {
    TestPlatform platform;
    platform.urlSession.fail(path, std::make_exception_ptr(lost()));
    const auto awaited = put(platform, presigned());
    passWait(platform, 2s);
    passWait(platform, 4s);
    CHECK(awaited.outcome->as<PlatformError>() == lost());
    CHECK(platform.urlSession.sent.size() == 3);
}

TEST_CASE("a transport error is forgotten when a later attempt succeeds") {
    TestPlatform platform;
    platform.urlSession.fail(path, std::make_exception_ptr(lost()));
    platform.urlSession.answer(path, 200);
    const auto awaited = put(platform, presigned());
    passWait(platform, 2s);
    CHECK(awaited.outcome->value);
}

TEST_CASE("cancelling during a wait ends with the cancellation, not with what led to the wait") {
    TestPlatform platform;
    platform.urlSession.answer(path, 503);
    auto awaited = put(platform, presigned());
    REQUIRE(platform.clock.sleeperCount() == 1);
    awaited.task.cancel();
    platform.mainActor.runUntilIdle();
    CHECK(awaited.outcome->as<CancellationError>());
    CHECK(platform.clock.sleeperCount() == 0);
    CHECK(platform.urlSession.sent.size() == 1);
}

TEST_CASE("cancelling during an upload calls it off and ends with the cancellation") {
    TestPlatform platform;
    platform.urlSession.stall(path);
    auto awaited = put(platform, presigned());
    awaited.task.cancel();
    platform.mainActor.runUntilIdle();
    CHECK(awaited.outcome->as<CancellationError>());
    CHECK(platform.urlSession.cancelled == 1);
    CHECK(platform.urlSession.sent.size() == 1);
}

TEST_CASE("a presigned header keeps its name as it is spelled") {
    TestPlatform platform;
    platform.urlSession.answer(path, 200);
    PresignResponse presign = presigned();
    presign.headers = {{"audio", {{"x-aMZ-Meta-Take", {"3"}}}}};
    put(platform, presign);
    std::vector<std::string> names;
    for (const auto& [name, value] : platform.urlSession.sent.at(0).request.headers) {
        names.push_back(name);
    }
    CHECK(names == std::vector<std::string>{"Content-Type", "x-aMZ-Meta-Take"});
}
