// Names from new random GUIDs, and folders made under them.
#include "platform/win/UniqueName.h"

#include <objbase.h>
#include <windows.h>

#include <cstdio>

namespace platform {

std::string NewUniqueText()
{
    GUID g{};
    if (FAILED(CoCreateGuid(&g))) return std::string();
    char text[33];
    std::snprintf(text, sizeof(text), "%08lx%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

std::string MakeUniqueFolder(const std::string& parent, const std::string& stem)
{
    // A name that is there already was not made here: another one is tried.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string unique = NewUniqueText();
        if (unique.empty()) return std::string();
        std::string folder = parent + stem + unique;
        if (CreateDirectoryA(folder.c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return std::string();
    }
    return std::string();
}

}  // namespace platform
