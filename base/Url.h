// Small helpers for the site's addresses: the parts of an absolute address and percent-encoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace folvane {

struct UrlParts {
    std::string scheme;  // lower-cased
    std::string host;    // lower-cased; "" when the address has none
    std::string port;    // "" when none is given
    std::string path;
    std::optional<std::string> query;     // without "?"
    std::optional<std::string> fragment;  // without "#"
};

// Splits an address into its parts; none when it has no scheme (not an absolute address).
std::optional<UrlParts> ParseUrl(std::string_view url);
// The host of an address, "" when it has none or does not parse.
std::string UrlHost(std::string_view url);
// Whether the host names this machine's loopback as the site's addresses do ("127.0.0.1",
// "localhost").
bool IsLoopbackHost(std::string_view host);
// The origin of an address as a browser writes it ("https://host", "http://host:8000"; a default
// port left out). A blob: or filesystem: address has the origin of the address it carries; one
// without a host, or of a scheme without origins (data:, about:, file:), has none: "".
std::string UrlOrigin(std::string_view url);
// The origins whose pages are the site's: the site's own origin and, only when the site itself is
// on this machine's loopback, its scheme and port with each name of the loopback ("localhost",
// "127.0.0.1", "[::1]"). A remote site has no loopback origin; an address without an origin has
// none at all.
std::vector<std::string> SiteOrigins(std::string_view siteBase);

// Percent-encodes every UTF-8 byte that is not an ASCII letter or digit and not in keep.
std::string PercentEncode(std::string_view text, std::string_view keep);
// For a query value: only A-Z a-z 0-9 - . _ ~ stay as they are.
std::string QueryValueEscape(std::string_view text);
// For a path: letters, digits and - . _ ~ ! $ & ' ( ) * + , = : @ / stay as they are.
std::string PathEscape(std::string_view text);

// The path of an address (absolute, or a reference with no scheme) with its percent escapes
// decoded. None when the text holds a character an address may not hold (a space, a non-ASCII
// byte, a "%" without two hexadecimal digits), when the path is empty, or when it does not decode
// to UTF-8.
std::optional<std::string> DecodedUrlPath(std::string_view text);

}  // namespace folvane
