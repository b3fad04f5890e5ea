// User language seam.
#include "platform/win/UserLanguage.h"

#include <atomic>
#include <cstdlib>

namespace platform {
namespace {
std::atomic<LANGID> g_override{0};

LANGID FromEnvironment()
{
    char buf[16] = {};
    DWORD n = GetEnvironmentVariableA("HALVANE_USER_LANGUAGE", buf, sizeof(buf));
    if (n == 0 || n >= sizeof(buf)) return 0;
    char* end = nullptr;
    unsigned long v = std::strtoul(buf, &end, 0);
    return end != buf && *end == '\0' && v <= 0xFFFF ? static_cast<LANGID>(v) : 0;
}
}  // namespace

LANGID GetUserDefaultLanguage()
{
    if (LANGID v = g_override.load()) return v;
    if (LANGID v = FromEnvironment()) return v;
    return GetUserDefaultLangID();
}

void SetUserLanguageOverride(LANGID language)
{
    g_override = language;
}

}  // namespace platform
