#include "app/AppSettings.h"

#include <string_view>

#include "app/BuildConfig.h"
#include "platform/common/BundleSignature.h"

namespace folvane {

std::string BuiltInAppURL() { return FOLVANE_BUILTIN_APP_URL; }
std::string BuiltInProjectDir(const std::string& bundle) {
    if (!std::string_view(FOLVANE_BUILTIN_PROJECT_DIR).empty()) return FOLVANE_BUILTIN_PROJECT_DIR;
    // A bundle is what is installed (or packaged) and may run on any machine, where the build's
    // source folder is not.
    return bundle.ends_with(bundle::kExtension) ? "" : FOLVANE_SOURCE_PROJECT_DIR;
}

void RegisterDefaults(Settings& s, const std::string& bundle) {
    s.registerDefaults({
        {settings::AppURL, BuiltInAppURL()},
        {settings::ProjectDir, BuiltInProjectDir(bundle)},
        {"NSAutomaticSpellingCorrectionEnabled", false},
        {"NSAutomaticTextReplacementEnabled", false},
        {"NSAutomaticQuoteSubstitutionEnabled", false},
        {"NSAutomaticDashSubstitutionEnabled", false},
        {"NSAutomaticPeriodSubstitutionEnabled", false},
    });
}

std::string SiteBaseURL(const Settings& s) {
    std::string url = s.string(settings::AppURL).value_or("");
    if (url.empty()) url = BuiltInAppURL();
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string ProjectDirectory(const Settings& s, const std::string& bundle) {
    std::string dir = s.string(settings::ProjectDir).value_or("");
    return dir.empty() ? BuiltInProjectDir(bundle) : dir;
}

const BuildIdentity& Build() {
    static const BuildIdentity identity{FOLVANE_VERSION, FOLVANE_BUILD_STAMP "-" FOLVANE_REVISION, __DATE__, __TIME__};
    return identity;
}

}  // namespace folvane
