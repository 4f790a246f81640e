#include "base/Url.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "base/Text.h"

namespace folvane {
namespace {
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
}  // namespace

std::optional<UrlParts> ParseUrl(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        unsigned char c = static_cast<unsigned char>(url[i]);
        if (!(std::isalnum(c) || c == '+' || c == '-' || c == '.') || (i == 0 && !std::isalpha(c))) return std::nullopt;
    }
    UrlParts parts;
    parts.scheme = lower(url.substr(0, colon));
    std::string_view rest = url.substr(colon + 1);
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        parts.fragment = std::string(rest.substr(hash + 1));
        rest = rest.substr(0, hash);
    }
    if (auto q = rest.find('?'); q != std::string_view::npos) {
        parts.query = std::string(rest.substr(q + 1));
        rest = rest.substr(0, q);
    }
    if (rest.starts_with("//")) {
        rest = rest.substr(2);
        auto slash = rest.find('/');
        std::string_view authority = rest.substr(0, slash);
        parts.path = slash == std::string_view::npos ? "" : std::string(rest.substr(slash));
        if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
        if (authority.starts_with("[")) {
            auto close = authority.find(']');
            parts.host = lower(authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
            if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':')
                parts.port = std::string(authority.substr(close + 2));
        } else if (auto pc = authority.rfind(':'); pc != std::string_view::npos) {
            parts.host = lower(authority.substr(0, pc));
            parts.port = std::string(authority.substr(pc + 1));
        } else {
            parts.host = lower(authority);
        }
    } else {
        parts.path = std::string(rest);
    }
    return parts;
}

std::string UrlHost(std::string_view url) {
    auto parts = ParseUrl(url);
    return parts ? parts->host : std::string();
}

bool IsLoopbackHost(std::string_view host) { return host == "127.0.0.1" || host == "localhost"; }

std::string UrlOrigin(std::string_view url) {
    auto parts = ParseUrl(url);
    if (!parts) return "";
    if (parts->scheme == "blob" || parts->scheme == "filesystem") {
        std::string_view inner = url.substr(url.find(':') + 1);
        auto innerParts = ParseUrl(inner);
        if (!innerParts || innerParts->scheme == "blob" || innerParts->scheme == "filesystem") return "";
        return UrlOrigin(inner);
    }
    static const std::pair<const char*, const char*> defaultPorts[] = {
        {"http", "80"}, {"https", "443"}, {"ws", "80"}, {"wss", "443"}, {"ftp", "21"}};
    for (const auto& [scheme, port] : defaultPorts) {
        if (parts->scheme != scheme) continue;
        if (parts->host.empty()) return "";
        std::string origin = parts->scheme + "://" + parts->host;
        if (!parts->port.empty() && parts->port != port) origin += ":" + parts->port;
        return origin;
    }
    return "";
}

std::vector<std::string> SiteOrigins(std::string_view siteBase) {
    const std::string own = UrlOrigin(siteBase);
    if (own.empty()) return {};
    std::vector<std::string> origins{own};
    auto parts = ParseUrl(own);
    static const char* const loopbackNames[] = {"localhost", "127.0.0.1", "[::1]"};
    if (std::find(std::begin(loopbackNames), std::end(loopbackNames), parts->host) == std::end(loopbackNames))
        return origins;
    const std::string port = parts->port.empty() ? "" : ":" + parts->port;
    for (const char* name : loopbackNames)
        if (name != parts->host) origins.push_back(parts->scheme + "://" + name + port);
    return origins;
}

std::string PercentEncode(std::string_view text, std::string_view keep) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c) && c < 0x80) out.push_back(ch);
        else if (c < 0x80 && keep.find(ch) != std::string_view::npos) out.push_back(ch);
        else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string QueryValueEscape(std::string_view text) { return PercentEncode(text, "-._~"); }
std::string PathEscape(std::string_view text) { return PercentEncode(text, "-._~!$&'()*+,=:@/"); }

namespace {
bool isUrlCharacter(unsigned char c) {
    if (c >= 0x80 || !std::isgraph(c)) return false;
    return std::string_view("\"<>\\^`{|}").find(char(c)) == std::string_view::npos;
}
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

std::optional<std::string> DecodedUrlPath(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!isUrlCharacter(static_cast<unsigned char>(text[i]))) return std::nullopt;
        if (text[i] == '%' && (i + 2 >= text.size() || hexValue(text[i + 1]) < 0 || hexValue(text[i + 2]) < 0))
            return std::nullopt;
    }
    std::string path;
    if (auto parts = ParseUrl(text)) {
        path = parts->path;
    } else {
        path = std::string(text.substr(0, text.find_first_of("?#")));
    }
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] == '%') {
            decoded.push_back(char(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2])));
            i += 2;
        } else {
            decoded.push_back(path[i]);
        }
    }
    if (decoded.empty() || !IsValidUtf8(decoded)) return std::nullopt;
    return decoded;
}

}  // namespace folvane
