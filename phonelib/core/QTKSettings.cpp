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

// What the private-profile read gives: at most the 255 characters its buffer holds.
constexpr int kValueRoom = 255;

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
    if (!dir.IsEmpty() && dir[dir.GetLength() - 1] == '\\') dir = dir.Left(dir.GetLength() - 1);
    IniPathState& ini = IniPath();
    CSingleLock lock(ini.lock);
    ini.path = dir + "\\QTK.ini";
    return QTK_OK;
}

CString CQTKSettings::GetIniFilePath()
{
    return EnsurePath();
}

// The sections a snapshot read so far, by name (without case).
struct CQTKSettings::Snapshot::State {
    std::map<CString, CQTKSettings::SectionValues, CQTKSettings::KeyLess> sections;
};

namespace {
// The thread's snapshot, owned by its outermost Snapshot (a plain pointer: nothing to destroy at the
// thread's end).
thread_local CQTKSettings::Snapshot::State* t_snapshot = nullptr;
}  // namespace

CQTKSettings::Snapshot::Snapshot() : m_owned(t_snapshot ? nullptr : new State)
{
    if (m_owned) t_snapshot = m_owned;
}

CQTKSettings::Snapshot::~Snapshot()
{
    if (!m_owned) return;
    t_snapshot = nullptr;
    delete m_owned;
}

const CQTKSettings::SectionValues* CQTKSettings::SnapshotSection(const CString& section)
{
    if (!t_snapshot) return nullptr;
    auto& sections = t_snapshot->sections;
    auto found = sections.find(section);
    if (found == sections.end()) found = sections.emplace(section, ReadRawSection(section)).first;
    return &found->second;
}

bool CQTKSettings::ReadValue(const CString& section, const CString& key, CString& out)
{
    if (const SectionValues* values = SnapshotSection(section)) {
        auto value = values->find(key);
        if (value == values->end()) return false;
        out = CleanValue(value->second.Left(kValueRoom));
        return true;
    }
    CString path = EnsurePath();
    char buf[256] = {};
    DWORD n = GetPrivateProfileStringA(section, key, "", buf, sizeof(buf), path);
    if (n == 0) return false;
    out = CleanValue(CString(buf, static_cast<int>(n)));
    return true;
}

CString CQTKSettings::CleanValue(const CString& raw)
{
    CString value = raw;
    int comment = value.Find(';');
    if (comment >= 0) value = value.Left(comment);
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
        if (n >= size - 2) continue;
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
    const SectionValues* snapshot = SnapshotSection(section);
    const SectionValues raw = snapshot ? SectionValues() : ReadRawSection(section);
    for (const auto& [key, value] : snapshot ? *snapshot : raw) values.emplace(key, CleanValue(value));
    return values;
}

CQTKSettings::SectionValues CQTKSettings::ReadRawSection(const CString& section)
{
    SectionValues values;
    for (const CString& line : ReadProfileLines(EnsurePath(), section)) {
        int eq = line.Find('=');
        if (eq <= 0) continue;
        CString key = line.Left(eq);
        key.Trim();
        CString raw = line.Mid(eq + 1);
        raw.Trim();
        // The single-value read drops one pair of enclosing quotes, double or single.
        if (raw.GetLength() >= 2 && (raw[0] == '"' || raw[0] == '\'') && raw[raw.GetLength() - 1] == raw[0])
            raw = raw.Mid(1, raw.GetLength() - 2);
        // An empty value reads as absent, as ReadValue has it.
        if (!raw.IsEmpty()) values.emplace(key, raw);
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
        if (pos < 0) break;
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
    if (!ReadValue(section, key, value)) return QTK_ERR_INI_KEY;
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
    if (!ReadValue(section, key, value) || !TokenOf(value, index, out)) return QTK_ERR_INI_VALUE;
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
    if (GetInt(section, key, out) != QTK_OK && defaultValue) out = *defaultValue;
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
    if (t_snapshot) t_snapshot->sections.clear();  // the next read sees what was written
    CString path = EnsurePath();
    return WritePrivateProfileStringA(section, key, value, path) ? QTK_OK : QTK_ERR_INI_WRITE;
}
