#include "app/AppSettings.h"

#include "app/BuildConfig.h"

namespace folvane {

std::string BuiltInAppURL() { return FOLVANE_BUILTIN_APP_URL; }
std::string BuiltInProjectDir() { return FOLVANE_BUILTIN_PROJECT_DIR; }

void RegisterDefaults(Settings& s) {
    s.registerDefaults({
        {settings::AppURL, BuiltInAppURL()},
        {settings::ProjectDir, BuiltInProjectDir()},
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

std::string ProjectDirectory(const Settings& s) {
    std::string dir = s.string(settings::ProjectDir).value_or("");
    return dir.empty() ? BuiltInProjectDir() : dir;
}

const BuildIdentity& Build() {
    static const BuildIdentity identity{FOLVANE_VERSION, FOLVANE_BUILD_STAMP "-" FOLVANE_REVISION, __DATE__,
                                        __TIME__};
    return identity;
}

}  // namespace folvane
