#include "base/URL.h"

#include <doctest/doctest.h>

using namespace cadora;

TEST_CASE("a text is a URL when it holds only what a URL can hold") {
    CHECK(URL::parse("https://store.example/k?X-Sig=a%2Fb&e=1"));
    CHECK(URL::parse("relative/path"));
    CHECK_FALSE(URL::parse(""));
    CHECK_FALSE(URL::parse("https://a b"));
    CHECK_FALSE(URL::parse("https://a/%zz"));
    CHECK_FALSE(URL::parse("https://a/%2"));
    CHECK_FALSE(URL::parse("https://a/\nHost: evil"));
    CHECK_FALSE(URL::parse("https://a/é"));
    CHECK_FALSE(URL::parse("https://a/\"x\""));
}

TEST_CASE("a text whose host or port is none is no URL") {
    for (const char* text :
         {"https://h:abc/", "https://h:8x", "https://[/", "https://[::1", "https://::1]/", "http://a]b/",
          "http://a[b/", "http://[::1]x/", "http://[]/", "http://[:]/", "http://[1:2:3]/", "http://[::1::]/",
          "http://[12345::]/", "http://[1:2:3:4:5:6:7:8:9]/", "http://[g::]/", "https://a:1:2/",
          "https://a@b@c/", "https://[a@b/"}) {
        CAPTURE(std::string(text));
        CHECK_FALSE(URL::parse(text));
    }
    for (const char* text :
         {"https://h:/", "https://h:443", "https://[::1]:8080/x", "https://[2001:DB8::1]", "https://[::]/",
          "https://[1:2:3:4:5:6:7:8]/", "https://[::ffff:127.0.0.1]/", "https://u:p@h/",
          "cadora://callback?a=[]", "file:///a", "relative:path", "/a:b/c", "https://h/a[1]"}) {
        CAPTURE(std::string(text));
        CHECK(URL::parse(text));
    }
}

TEST_CASE("HTTP is spoken where there is a host, a port that exists, and nobody's name") {
    for (const char* text : {"https://h/", "HTTP://h:80", "https://h:65535/", "https://[::1]:1/",
                             "http://127.0.0.1:8080/x", "https://a-b.c_d.example?x", "https://h:/"}) {
        CAPTURE(std::string(text));
        CHECK(URL::constant(text).isHTTPAddress());
    }
    for (const char* text : {"/x",
                             "//h/x",
                             "h",
                             "ftp://h/",
                             "file:///x",
                             "cadora://callback",
                             "mailto:a@b",
                             "https:h",
                             "https:/h",
                             "https:///x",
                             "https://",
                             "https://?x",
                             "https://:80/",
                             "https://h:0/",
                             "https://h:65536/",
                             "https://h:99999999999999999999/",
                             "https://u@h/",
                             "https://u:p@h/",
                             "https://@h/",
                             "https://a%20b/",
                             "https://a,b/"}) {
        CAPTURE(std::string(text));
        CHECK_FALSE(URL::constant(text).isHTTPAddress());
    }
    CHECK(URL::constant("https://" + std::string(253, 'a') + "/").isHTTPAddress());
    CHECK_FALSE(URL::constant("https://" + std::string(254, 'a') + "/").isHTTPAddress());
}

TEST_CASE("a URL is kept as it was written, its scheme read in lower case") {
    const auto url = URL::parse("HTTPS://Host.Example:8443/a?b#c");
    CHECK(url->text() == "HTTPS://Host.Example:8443/a?b#c");
    CHECK(url->scheme() == "https");
    CHECK(url->authority() == "Host.Example:8443");
    CHECK(url->origin() == "https://Host.Example:8443");
}

TEST_CASE("an origin shows no user information") {
    CHECK(URL::parse("https://user:word@host.example/x")->origin() == "https://host.example");
}

TEST_CASE("any path survives the way into a file URL and back") {
    for (const std::string path : {"/tmp/My Song #1?.wav", "/tmp/100%.wav", "/tmp/caf\xE9.wav",
                                   "/tmp/a\nb.wav", "/tmp/e\xCC\x81.wav", "/tmp/語🎵.flac"}) {
        const URL url = URL::file(path);
        CHECK(URL::parse(url.text()) == url);
        CHECK(url.filePath() == std::filesystem::path(path));
    }
}

TEST_CASE("only a file URL of this computer has a path") {
    CHECK(URL::parse("file:///a/b")->filePath() == std::filesystem::path("/a/b"));
    CHECK(URL::parse("file://localhost/a")->filePath() == std::filesystem::path("/a"));
    CHECK(URL::parse("file:/a")->filePath() == std::filesystem::path("/a"));
    CHECK_FALSE(URL::parse("file://other/a")->filePath());
    CHECK_FALSE(URL::parse("https://a/b")->filePath());
    CHECK_FALSE(URL::parse("file:///a%00b")->filePath());
    CHECK_FALSE(URL::parse("file:relative")->filePath());
    CHECK(URL::parse("FILE:///a")->isFileURL());
}

TEST_CASE("query items keep their order, repetitions and missing values") {
    const auto items =
        URL::parse("cadora://auth?token=&token=t%20x&flag&email=a%2Bb+c%40d#frag")->queryItems();
    REQUIRE(items.size() == 4);
    CHECK(items[0] == std::pair<std::string, std::optional<std::string>>("token", ""));
    CHECK(items[1] == std::pair<std::string, std::optional<std::string>>("token", "t x"));
    CHECK(items[2] == std::pair<std::string, std::optional<std::string>>("flag", std::nullopt));
    CHECK(items[3] == std::pair<std::string, std::optional<std::string>>("email", "a+b+c@d"));
    CHECK(URL::parse("cadora://auth")->queryItems().empty());
}

TEST_CASE("every hexadecimal digit counts for what it is, in both letter cases") {
    const std::string digits = "0123456789abcdef";
    const std::string capitals = "0123456789ABCDEF";
    for (int value = 1; value < 256; ++value) {
        const char high = digits[static_cast<std::size_t>(value / 16)];
        const char low = capitals[static_cast<std::size_t>(value % 16)];
        const auto path = URL::constant(std::string("file:///%") + high + low).filePath();
        REQUIRE(path);
        CHECK(path->native() == "/" + std::string(1, static_cast<char>(value)));
    }
    for (const char* text : {"a:%0g", "a:%g0", "a:%0G", "a:%0`", "a:%0@", "a:%0/", "a:%0:", "a:%", "a:%0"}) {
        CAPTURE(text);
        CHECK_FALSE(URL::parse(text));
    }
}
