// Scratch folders and per-run registry keys for the tray tests.
#include "tests/tray/TrayTestEnv.h"

namespace traytest {

TrayTestEnv::TrayTestEnv(bool machineKeyExists) : m_dir("tray")
{
    m_regBase = "Software\\HalvaneTests\\" + testsupport::UniqueName("test_tray");
    m_env.programFolder = m_dir.Path();
    m_env.productKey = RegLocation{HKEY_CURRENT_USER, m_regBase + "\\Machine"};
    m_env.userProductKey = RegLocation{HKEY_CURRENT_USER, m_regBase + "\\User"};
    m_env.downloadTimeoutMs = 3000;
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_CURRENT_USER, machineKeyExists ? m_env.productKey.subkey : m_regBase, 0, nullptr, 0,
                    KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (key) RegCloseKey(key);
}

TrayTestEnv::~TrayTestEnv()
{
    RegDeleteTreeA(HKEY_CURRENT_USER, m_regBase);
}

void TrayTestEnv::SetString(const char* subkey, const char* name, const char* value) const
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, m_regBase + "\\" + subkey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), static_cast<DWORD>(strlen(value) + 1));
    RegCloseKey(key);
}

CString FixturePath(const char* name)
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    CString folder = path;
    return folder.Left(folder.ReverseFind('\\')) + "\\fixtures\\" + name;
}

}  // namespace traytest
