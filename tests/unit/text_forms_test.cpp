// The string forms shared by log lines and site addresses.
#include <gtest/gtest.h>

#include "base/Url.h"
#include "platform/Geometry.h"

namespace folvane {
namespace {

TEST(GeometryForms, PointsAndRectanglesInBraces) {
    EXPECT_EQ(StringFromPoint({12, -3.5}), "{12, -3.5}");
    EXPECT_EQ(StringFromRect(makeRect(0, 0, 1100, 760)), "{{0, 0}, {1100, 760}}");
    EXPECT_EQ(StringFromRect(makeRect(72, 43.75, 1296, 787.5)), "{{72, 43.75}, {1296, 787.5}}");
    EXPECT_EQ(StringFromPoint({0.1, 1e21}), "{0.10000000000000001, 1e+21}");
}

TEST(GeometryForms, InsetGivesTheCentredPart) {
    Rect visible = makeRect(0, 0, 1440, 875);
    EXPECT_EQ(visible.insetBy(72, 43.75), makeRect(72, 43.75, 1296, 787.5));
}

TEST(UrlParts, HostsPortsQueriesAndFragments) {
    struct Case {
        const char* url;
        const char* host;
        const char* port;
        const char* path;
        std::optional<std::string> query, fragment;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8000/?add=x", "127.0.0.1", "8000", "/", "add=x", std::nullopt},
        {"https://User:pw@Papers.Example.org/a/b?q#spar/x", "papers.example.org", "", "/a/b", "q", "spar/x"},
        {"http://[::1]:9/x", "[::1]", "9", "/x", std::nullopt, std::nullopt},
        {"about:blank", "", "", "blank", std::nullopt, std::nullopt},
        {"file:///home/u/x.pdf", "", "", "/home/u/x.pdf", std::nullopt, std::nullopt},
        {"http://localhost", "localhost", "", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = ParseUrl(c.url);
        ASSERT_TRUE(p) << c.url;
        EXPECT_EQ(p->host, c.host) << c.url;
        EXPECT_EQ(p->port, c.port) << c.url;
        EXPECT_EQ(p->path, c.path) << c.url;
        EXPECT_EQ(p->query, c.query) << c.url;
        EXPECT_EQ(p->fragment, c.fragment) << c.url;
    }
    for (const char* bad : {"", "no scheme here", "/just/a/path", "1http://x"}) EXPECT_FALSE(ParseUrl(bad)) << bad;
}

TEST(UrlParts, OriginsAreWrittenAsBrowsersWriteThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"https://Papers.Example.org/library?x#y", "https://papers.example.org"},
        {"https://papers.example.org:443/", "https://papers.example.org"},
        {"http://papers.example.org:80", "http://papers.example.org"},
        {"https://papers.example.org:8443/", "https://papers.example.org:8443"},
        {"http://u:pw@127.0.0.1:8000/", "http://127.0.0.1:8000"},
        {"http://[::1]:9/x", "http://[::1]:9"},
        // An address that carries another one has that one's origin.
        {"blob:https://papers.example.org/5c1d-88", "https://papers.example.org"},
        {"blob:http://127.0.0.2:4001/5c1d-88", "http://127.0.0.2:4001"},
        {"filesystem:https://papers.example.org/temporary/x", "https://papers.example.org"},
        // Opaque: none.
        {"blob:null/5c1d-88", ""},
        {"blob:blob:https://papers.example.org/x", ""},
        {"data:text/html,<p>hi", ""},
        {"about:blank", ""},
        {"about:srcdoc", ""},
        {"file:///home/u/x.pdf", ""},
        {"javascript:alert(1)", ""},
        {"http:///no-host", ""},
        {"", ""},
    };
    for (const auto& [url, origin] : cases) EXPECT_EQ(UrlOrigin(url), origin) << url;
}

TEST(PercentEncoding, QueryValuesAndPaths) {
    EXPECT_EQ(QueryValueEscape("a b/c?d&e=f~g.h_i-j"), "a%20b%2Fc%3Fd%26e%3Df~g.h_i-j");
    EXPECT_EQ(QueryValueEscape("é"), "%C3%A9");
    EXPECT_EQ(PathEscape("ab/12 x#y;z"), "ab/12%20x%23y%3Bz");
    EXPECT_EQ(PathEscape("-._~!$&'()*+,=:@/"), "-._~!$&'()*+,=:@/");
    EXPECT_EQ(PathEscape("%"), "%25");
}

}  // namespace
}  // namespace folvane
