// CConfigXmlHelper::GetMachineGuid: the machine id under the product key, kept stable for standard users.
#include "tray/ConfigXmlHelper.h"
#include "tray/TrayUtil.h"

#include "platform/win/UniqueHandle.h"

#include <objbase.h>

namespace {

const char kGuidValue[] = "GUID";

CString NewGuidText()
{
    GUID g{};
    if (FAILED(CoCreateGuid(&g))) return CString();
    return CString::FormatS("%08X-%04X-%04x-%02X%02X-%02X%02X%02X%02X%02X%02X", static_cast<unsigned>(g.Data1), g.Data2,
                            g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                            g.Data4[7]);
}

LSTATUS SetStringValue(HKEY key, const CString& text)
{
    return RegSetValueExA(key, kGuidValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.GetString()),
                          static_cast<DWORD>(text.GetLength() + 1));
}

}  // namespace

CString CConfigXmlHelper::GetMachineGuid()
{
    const RegLocation& machine = m_env.productKey;
    CString id;
    if (ReadRegistryString(machine.root, machine.subkey, kGuidValue, id) && !id.IsEmpty()) {
        Log(m_pLog, LOG_UTILITY, "Read registry key %s successfully.", kGuidValue);
        return id;
    }
    // A standard user cannot write the machine's key; the id that user was given before is reused
    // so that every report from this account names the same machine.
    const RegLocation& user = m_env.userProductKey;
    bool remembered = ReadRegistryString(user.root, user.subkey, kGuidValue, id) && !id.IsEmpty();
    if (!remembered) id = NewGuidText();
    if (id.IsEmpty()) return id;

    bool stored = false;
    UniqueHKey key;  // the installer makes the product key; it is never created here
    if (RegOpenKeyExA(machine.root, machine.subkey, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS) {
        stored = SetStringValue(key.get(), id) == ERROR_SUCCESS;
        if (stored)
            Log(m_pLog, LOG_UTILITY, "Write registry key %s successfully.", kGuidValue);
        else
            LogAlways(m_pLog, LOG_UTILITY, "Write registry key %s failed.", kGuidValue);
    }
    if (!stored && !remembered) {
        UniqueHKey userKey;
        if (RegCreateKeyExA(user.root, user.subkey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, userKey.put(), nullptr) ==
            ERROR_SUCCESS)
            SetStringValue(userKey.get(), id);
    }
    return id;
}
