// QTK.ini reads and writes through the private-profile functions.
#include "phonelib/core/QTKSettings.h"

#include "phonelib/detect/QTKModuleFolder.h"
#include "platform/afx/AfxSync.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace {
// Written during initialisation or by the first read; the lock only keeps a racing first read sane.
struct IniPathState {
    CCriticalSection lock;
    CString path;
};

// Never destroyed: library threads may still read settings while the process runs its exit-time
// destructors.
IniPathState& IniPath()
{
    static IniPathState* state = new IniPathState;
    return *state;
}

CString EnsurePath()
{
    IniPathState& ini = IniPath();
    CSingleLock lock(ini.lock);
    if (ini.path.IsEmpty()) {
        lock.Unlock();
        CQTKSettings::SetIniFilePath(CString());
        lock.Lock();
    }
    return ini.path;
}
}  // namespace

QTKResultCode CQTKSettings::SetIniFilePath(const CString& folder)
{
    CString dir = folder.IsEmpty() ? GetModuleFolder() : folder;
    if (!dir.IsEmpty() && dir[dir.GetLength() - 1] == '\\')
        dir = dir.Left(dir.GetLength() - 1);
    IniPathState& ini = IniPath();
    CSingleLock lock(ini.lock);
    ini.path = dir + "\\QTK.ini";
    return QTK_OK;
}

CString CQTKSettings::GetIniFilePath()
{
    return EnsurePath();
}

bool CQTKSettings::ReadValue(const CString& section, const CString& key, CString& out)
{
    CString path = EnsurePath();
    char buf[256] = {};
    DWORD n = GetPrivateProfileStringA(section, key, "", buf, sizeof(buf), path);
    if (n == 0)
        return false;
    CString value(buf, static_cast<int>(n));
    int comment = value.Find(';');
    if (comment >= 0)
        value = value.Left(comment);
    value.TrimRight();
    out = value;
    return true;
}

int CQTKSettings::ToInt(const CString& text)
{
    // strtol rather than atoi: out-of-range digits saturate instead of being undefined.
    long value = std::strtol(text, nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, INT_MIN, INT_MAX));
}

bool CQTKSettings::TokenOf(const CString& value, int index, CString& out)
{
    int pos = 0;
    int seen = 0;
    while (pos >= 0) {
        CString token = value.Tokenize(",", pos);
        if (pos < 0)
            break;
        if (seen++ == index) {
            out = token;
            return true;
        }
    }
    return false;
}

QTKResultCode CQTKSettings::GetInt(const CString& section, const CString& key, int& out)
{
    CString value;
    if (!ReadValue(section, key, value))
        return QTK_ERR_INI_KEY;
    out = ToInt(value);
    return QTK_OK;
}

QTKResultCode CQTKSettings::GetString(const CString& section, const CString& key, CString& out)
{
    out.Empty();
    return ReadValue(section, key, out) ? QTK_OK : QTK_ERR_INI_KEY;
}

QTKResultCode CQTKSettings::GetToken(const CString& section, const CString& key, int index, CString& out)
{
    CString value;
    if (!ReadValue(section, key, value) || !TokenOf(value, index, out))
        return QTK_ERR_INI_VALUE;
    return QTK_OK;
}

QTKResultCode CQTKSettings::GetTokenWithFallback(const CString& section, const CString& key, const CString& key2,
                                                 int index, CString& out)
{
    QTKResultCode r = GetToken(section, key, index, out);
    return r == QTK_OK ? r : GetToken(section, key2, index, out);
}

QTKResultCode CQTKSettings::GetIntWithDefault(const CString& section, const CString& key, const int* defaultValue,
                                              int& out)
{
    if (GetInt(section, key, out) != QTK_OK && defaultValue)
        out = *defaultValue;
    return QTK_OK;
}

QTKResultCode CQTKSettings::GetIntWithFallback(const CString& section, const CString& key, const CString& key2,
                                               int& out)
{
    QTKResultCode r = GetInt(section, key, out);
    return r == QTK_OK ? r : GetInt(section, key2, out);
}

QTKResultCode CQTKSettings::SetInt(const CString& section, const CString& key, int value)
{
    return SetString(section, key, CString::FormatS("%d", value));
}

QTKResultCode CQTKSettings::SetString(const CString& section, const CString& key, const CString& value)
{
    CString path = EnsurePath();
    return WritePrivateProfileStringA(section, key, value, path) ? QTK_OK : QTK_ERR_INI_WRITE;
}
