// The log: one file that the resident application and every capture process append to, one line
// per call: the local time "HH:mm:ss", two spaces, the message and a line feed.
//
// SparLog takes a format with the conversions "%@" (a string), "%d", "%ld", "%lu", "%lld"
// (integers), "%.0f", "%.3f" (doubles) and "%s" (a UTF-8 string), and "%%" for a percent sign.
// The format is checked against the argument types at compile time: a conversion that does not
// fit its argument, or a count that does not match, does not compile.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace folvane {

// A string that came from outside the program (a page, a server, a file name on disk, another
// process). In a log line it is written with its control characters escaped ("\n", "\t",
// "\u001b"; bytes that are not UTF-8 as "\xff") and cut to kOutsideChars characters with "…",
// so that it can neither forge a line nor grow the log without bound.
struct Outside {
    explicit Outside(std::string_view value) : text(value) {}
    std::string_view text;
};
inline constexpr std::size_t kOutsideChars = 300;

// Where log lines go. ConfigureLog is called once by the entry point before anything logs (and by
// the simulated desktop for each test); the log folder itself is never created here.
using WallClock = std::function<std::chrono::system_clock::time_point()>;
void ConfigureLog(const std::string& logsFolder, WallClock now = {});
// The log file's path, "" before ConfigureLog.
std::string LogPath();

namespace logformat {

enum class Kind { String, Int, Long, ULong, LongLong, Fixed0, Fixed3, CString };

template <class T>
using Bare = std::remove_cvref_t<T>;

template <class T>
constexpr bool isStringLike = std::is_convertible_v<const T&, std::string_view> || std::is_same_v<Bare<T>, char*> ||
                              std::is_same_v<Bare<T>, const char*> || std::is_same_v<Bare<T>, Outside>;

template <class T>
constexpr bool isInteger =
    std::is_integral_v<Bare<T>> && !std::is_same_v<Bare<T>, bool> && !std::is_same_v<Bare<T>, char>;

template <class T>
constexpr bool fits(Kind k) {
    switch (k) {
        case Kind::String:
        case Kind::CString: return isStringLike<Bare<T>>;
        case Kind::Int:
        case Kind::Long:
        case Kind::ULong:
        case Kind::LongLong: return isInteger<T>;
        case Kind::Fixed0:
        case Kind::Fixed3: return std::is_floating_point_v<Bare<T>>;
    }
    return false;
}

// Reads the conversion at s[i] (just after '%'); answers its kind and its length, or -1 for "%%".
constexpr int conversionAt(std::string_view s, std::size_t i, Kind& kind) {
    auto rest = s.substr(i);
    struct Entry {
        std::string_view text;
        Kind kind;
    };
    constexpr Entry table[] = {{"@", Kind::String},   {"d", Kind::Int},        {"ld", Kind::Long},
                               {"lu", Kind::ULong},   {"lld", Kind::LongLong}, {".0f", Kind::Fixed0},
                               {".3f", Kind::Fixed3}, {"s", Kind::CString}};
    if (rest.starts_with("%")) return -1;
    int best = 0;
    for (const auto& e : table)
        if (rest.starts_with(e.text) && int(e.text.size()) > best) {
            best = int(e.text.size());
            kind = e.kind;
        }
    return best;
}

void formatError(const char*);  // not constexpr: calling it during constant evaluation fails the build

template <class... Args>
consteval void check(std::string_view s) {
    constexpr bool (*fitters[])(Kind) = {&fits<Args>..., nullptr};
    std::size_t arg = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') continue;
        Kind kind{};
        int len = conversionAt(s, i + 1, kind);
        if (len == -1) {
            ++i;
            continue;
        }
        if (len == 0) formatError("unknown conversion in log format");
        if (arg >= sizeof...(Args)) formatError("more conversions than arguments in log format");
        if (!fitters[arg](kind)) formatError("log format conversion does not fit its argument");
        ++arg;
        i += std::size_t(len);
    }
    if (arg != sizeof...(Args)) formatError("more arguments than conversions in log format");
}

using Value = std::variant<std::string_view, long long, unsigned long long, double, Outside>;

template <class T>
Value toValue(const T& v) {
    if constexpr (std::is_same_v<Bare<T>, Outside>) {
        return v;
    } else if constexpr (isStringLike<T>) {
        if constexpr (std::is_pointer_v<Bare<T>>) return std::string_view(v ? v : "(null)");
        else return std::string_view(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        return double(v);
    } else if constexpr (std::is_signed_v<T>) {
        return static_cast<long long>(v);
    } else {
        return static_cast<unsigned long long>(v);
    }
}

std::string render(std::string_view format, const std::vector<Value>& values);

}  // namespace logformat

template <class... Args>
struct LogFormat {
    std::string_view text;
    template <class S>
        requires std::convertible_to<const S&, std::string_view>
    consteval LogFormat(const S& s) : text(s) { logformat::check<Args...>(text); }
};

// Formats a message as SparLog would, without writing it.
template <class... Args>
std::string FormatLogMessage(LogFormat<std::type_identity_t<Args>...> format, const Args&... args) {
    return logformat::render(format.text, {logformat::toValue(args)...});
}

// Appends one line to the log file. Callable from any thread; never fails.
void WriteLogLine(std::string_view message);

template <class... Args>
void SparLog(LogFormat<std::type_identity_t<Args>...> format, const Args&... args) {
    WriteLogLine(logformat::render(format.text, {logformat::toValue(args)...}));
}

}  // namespace folvane
