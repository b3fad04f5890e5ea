// Names from new random GUIDs, and folders and keys made under them.
#include "platform/win/UniqueName.h"

#include <objbase.h>

#include <cstdio>

namespace platform {
namespace {

enum class Made { New, There, Failed };

// "<prefix><unique>" as make(name) made it afresh. A name that is there already was not made here:
// another one is tried.
template <typename Make>
std::string MakeUnique(const std::string& prefix, Make make)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string unique = NewUniqueText();
        if (unique.empty()) return std::string();
        std::string name = prefix + unique;
        const Made made = make(name);
        if (made == Made::New) return name;
        if (made == Made::Failed) return std::string();
    }
    return std::string();
}

}  // namespace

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
    return MakeUnique(parent + stem, [](const std::string& folder) {
        if (CreateDirectoryA(folder.c_str(), nullptr)) return Made::New;
        return GetLastError() == ERROR_ALREADY_EXISTS ? Made::There : Made::Failed;
    });
}

std::string MakeUniqueKey(HKEY root, const std::string& parentPath)
{
    return MakeUnique(parentPath + "\\", [root](const std::string& path) {
        HKEY key = nullptr;
        DWORD disposition = 0;
        const LONG error = RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, &disposition);
        if (error != ERROR_SUCCESS) {
            SetLastError(static_cast<DWORD>(error));
            return Made::Failed;
        }
        RegCloseKey(key);
        return disposition == REG_CREATED_NEW_KEY ? Made::New : Made::There;
    });
}

}  // namespace platform
