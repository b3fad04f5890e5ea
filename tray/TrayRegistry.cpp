// Small registry reads: any value into a caller's buffer, string values, the program's version.
#include "tray/TrayUtil.h"

#include "platform/win/UniqueHandle.h"

#include <vector>

BOOL ReadRegistryValue(HKEY root, const char* subkey, const char* name, DWORD* type, BYTE* buffer, DWORD* size)
{
    UniqueHKey key;
    if (RegOpenKeyExA(root, subkey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) return FALSE;
    return RegQueryValueExA(key.get(), name, nullptr, type, buffer, size) == ERROR_SUCCESS;
}

BOOL ReadRegistryString(HKEY root, const char* subkey, const char* name, CString& value, DWORD capacity)
{
    if (capacity == 0) return FALSE;
    std::vector<BYTE> buf(capacity + 1, 0);  // room for a terminator the stored value may lack
    DWORD type = 0;
    DWORD size = capacity;
    if (!ReadRegistryValue(root, subkey, name, &type, buf.data(), &size)) return FALSE;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return FALSE;
    buf[size < capacity ? size : capacity - 1] = 0;
    value = reinterpret_cast<const char*>(buf.data());
    return TRUE;
}

BOOL GetProductVersion(CString& version, const TrayEnvironment& env)
{
    CString value;
    if (ReadRegistryString(env.productKey.root, env.productKey.subkey, "Version", value)) version = value;
    return TRUE;
}
