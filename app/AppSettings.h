// The application's settings: keys, registered defaults, the site base address and the build
// identity.
#pragma once

#include <string>

#include "platform/Platform.h"

namespace folvane {

inline constexpr const char* kBundleIdentifier = "com.kestrin.folvanelibrary";

namespace settings {
inline constexpr const char* AppURL = "AppURL";
inline constexpr const char* ProjectDir = "ProjectDir";
inline constexpr const char* LibraryFolderBookmark = "LibraryFolderBookmark";
}  // namespace settings

// The built-in defaults, fixed when the program is configured.
std::string BuiltInAppURL();
std::string BuiltInProjectDir();

// Registers the seven defaults: AppURL, ProjectDir and the five automatic-substitution keys (NO).
void RegisterDefaults(Settings& settings);

// AppURL, or its built-in default when missing or empty, without any trailing "/".
std::string SiteBaseURL(const Settings& settings);
// ProjectDir, or its built-in default when missing or empty.
std::string ProjectDirectory(const Settings& settings);

// The build identity.
struct BuildIdentity {
    std::string version;      // "1.0"
    std::string build;        // yyyyMMddHHmm-<7 hex digits of the revision>
    std::string compileDate;  // "Dec  8 2026"
    std::string compileTime;  // "09:05:03"
};
const BuildIdentity& Build();

}  // namespace folvane
