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
    out = CleanValue(CString(buf, static_cast<int>(n)));
    return true;
}

CString CQTKSettings::CleanValue(const CString& raw)
{
    CString value = raw;
    int comment = value.Find(';');
    if (comment >= 0)
        value = value.Left(comment);
    value.TrimRight();
    return value;
}

std::vector<CString> CQTKSettings::ReadProfileLines(const CString& path, const char* section)
{
    constexpr DWORD kFirstRead = 512;
    constexpr DWORD kMaxRead = 1u << 24;
    // Each call parses the whole file: size the buffer from the file so that one call is enough.
    DWORD first = kFirstRead;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (GetFileAttributesExA(path, GetFileExInfoStandard, &data) && data.nFileSizeHigh == 0)
        first = std::clamp<DWORD>(data.nFileSizeLow + 16, kFirstRead, kMaxRead);
    for (DWORD size = first; size <= kMaxRead; size *= 2) {
        std::vector<char> buffer(size, 0);
        DWORD n = section ? GetPrivateProfileSectionA(section, buffer.data(), size, path)
                          : GetPrivateProfileSectionNamesA(buffer.data(), size, path);
        // Both calls answer size - 2 when the list was cut.
        if (n >= size - 2)
            continue;
        std::vector<CString> lines;
        for (DWORD at = 0; at < n && buffer[at];) {
            CString line(&buffer[at]);
            lines.push_back(line);
            at += static_cast<DWORD>(line.GetLength()) + 1;
        }
        return lines;
    }
    return {};
}

CQTKSettings::SectionValues CQTKSettings::GetSection(const CString& section)
{
    SectionValues values;
    for (const CString& line : ReadProfileLines(EnsurePath(), section)) {
        int eq = line.Find('=');
        if (eq <= 0)
            continue;
        CString key = line.Left(eq);
        key.Trim();
        CString raw = line.Mid(eq + 1);
        raw.Trim();
        // The single-value read drops one pair of enclosing quotes.
        if (raw.GetLength() >= 2 && raw[0] == '"' && raw[raw.GetLength() - 1] == '"')
            raw = raw.Mid(1, raw.GetLength() - 2);
        // An empty value reads as absent, as ReadValue has it.
        if (!raw.IsEmpty())
            values.emplace(key, CleanValue(raw));
    }
    return values;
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
