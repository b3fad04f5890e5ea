// CConfigXmlHelper, the Halvane.ini half: first-run values and the profile reads and writes.
#include "tray/ConfigXmlHelper.h"

#include <cstdio>

namespace {

const char kGeneralSection[] = "General Option";

struct OptionRow {
    const char* key;
    DWORD firstRunValue;
};

const OptionRow kOptions[kGeneralOptionCount] = {
    {"LaunchFlag", 1},
    {"LastUpdateTime", 0},
    {"RoutingTableLastUpdateTime", 0},
    {"NeedUpdate", 0},
    {"NeedDownloadRoutingTable", 0},
    {"LogLevel", 0},
    {"FirstTimeStartup", 1},
    {"KzumHaveNewSW", 0},
    {"KzumRemindFlag", 1},
    {"KzumDeviceRegistered", 0},
};

constexpr DWORD kProfileTextSize = 260;  // 259 characters and the terminating zero

bool KeyPresent(const CString& ini, const char* section, const char* key)
{
    // A default no file holds tells a missing key from an empty one.
    char buf[8] = {};
    GetPrivateProfileStringA(section, key, "\x7f\x7f", buf, sizeof(buf), ini);
    return CString(buf) != "\x7f\x7f";
}

}  // namespace

const char* GeneralOptionKey(GeneralOption index)
{
    int i = static_cast<int>(index);
    return i >= 0 && i < kGeneralOptionCount ? kOptions[i].key : nullptr;
}

CConfigXmlHelper::CConfigXmlHelper(CAppLog* log, const TrayEnvironment& env)
    : m_iniPath(env.FilePath("Halvane.ini")), m_pLog(log), m_env(env)
{
    WriteDefaults();
}

CConfigXmlHelper::~CConfigXmlHelper()
{
    ReleaseNodes();
    m_pXMLDoc.reset();
    if (m_comEntered) CoUninitialize();
}

void CConfigXmlHelper::WriteDefaults()
{
    // Only a file that does not exist gets first-run values: a file that merely cannot be opened now
    // (another writer holds it) keeps the user's settings. Keys someone wrote meanwhile are kept too.
    if (GetFileAttributesW(AnsiToWide(m_iniPath).c_str()) != INVALID_FILE_ATTRIBUTES) return;
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return;
    for (const OptionRow& row : kOptions) {
        if (KeyPresent(m_iniPath, kGeneralSection, row.key)) continue;
        char value[16];
        std::snprintf(value, sizeof(value), "%u", static_cast<unsigned>(row.firstRunValue));
        WritePrivateProfileStringA(kGeneralSection, row.key, value, m_iniPath);
    }
}

BOOL CConfigXmlHelper::GetOption(GeneralOption index, DWORD& value)
{
    const char* key = GeneralOptionKey(index);
    if (!key) return FALSE;
    value = GetPrivateProfileIntA(kGeneralSection, key, -1, m_iniPath);
    return TRUE;
}

BOOL CConfigXmlHelper::SetOption(GeneralOption index, DWORD value)
{
    const char* key = GeneralOptionKey(index);
    if (!key) return FALSE;
    char text[16];
    std::snprintf(text, sizeof(text), "%u", static_cast<unsigned>(value));
    return WritePrivateProfileStringA(kGeneralSection, key, text, m_iniPath);
}

BOOL CConfigXmlHelper::GetProfileString(const char* section, const char* key, CString& value)
{
    char buf[kProfileTextSize] = {};
    GetPrivateProfileStringA(section, key, "", buf, kProfileTextSize, m_iniPath);
    value = buf;
    return TRUE;
}

BOOL CConfigXmlHelper::GetProfileInt(const char* section, const char* key, int& value)
{
    value = static_cast<int>(GetPrivateProfileIntA(section, key, 0, m_iniPath));
    return TRUE;
}
