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

// The built-in defaults, fixed when the program is configured. ProjectDir's depends on where the
// program runs (bundle: Folders::bundle): the folder the build was configured with, else, for the
// program in its build folder, the source tree's reference site; an installed bundle has none ("").
std::string BuiltInAppURL();
std::string BuiltInProjectDir(const std::string& bundle);

// Registers the seven defaults: AppURL, ProjectDir and the five automatic-substitution keys (NO).
void RegisterDefaults(Settings& settings, const std::string& bundle = "");

// AppURL, or its built-in default when missing or empty, without any trailing "/".
std::string SiteBaseURL(const Settings& settings);
// ProjectDir, or its built-in default when missing or empty ("" when there is neither).
std::string ProjectDirectory(const Settings& settings, const std::string& bundle);

// The build identity.
struct BuildIdentity {
    std::string version;      // "1.0"
    std::string build;        // yyyyMMddHHmm-<7 hex digits of the revision>
    std::string compileDate;  // "Dec  8 2026"
    std::string compileTime;  // "09:05:03"
};
const BuildIdentity& Build();

}  // namespace folvane
