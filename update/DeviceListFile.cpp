// RegisteredDevcieList.txt: lines of 24 ';'-ended values, each line's bytes scrambled, "\r\n" kept.
#include "update/DeviceListFile.h"

#include "platform/afx/AfxSync.h"
#include "platform/win/UniqueHandle.h"

#include <cstdlib>
#include <vector>

namespace {

// The 23 text fields listed in Text() plus the reminder counter, each ended by ';'. ParseRecord
// refuses any other number, so a new field has to raise this too or the written lines will not
// load.
constexpr int kTerminators = 24;

CCriticalSection& ListLock()
{
    static CCriticalSection lock;
    return lock;
}

// Each separator becomes one blank: "a;b" is stored as "a b", so a value can neither add a field
// nor split the line. The replaced character does not come back on reading.
CString Cleaned(const CString& value)
{
    CString out = value;
    out.Replace(';', ' ');
    out.Replace('\r', ' ');
    out.Replace('\n', ' ');
    return out;
}

int CountOf(const CString& text, char c)
{
    int n = 0;
    for (int i = 0; i < text.GetLength(); ++i) n += text[i] == c ? 1 : 0;
    return n;
}

std::wstring Wide(const CString& path)
{
    return AnsiToWide(path);
}

}  // namespace

// The order of this table is the order of the fields in the file. Moving an entry makes existing
// lines load into the wrong members. The caller keeps index within 0 and kTextCount - 1.
CString& RegisteredDevice::Text(int index)
{
    CString* texts[kTextCount] = {
        &serial_num,      &nick_name,     &serial_type,      &model_name,         &BP_Flex,        &BP_Software,
        &AP_Version,      &AP_Setup,      &AP_Securitysetup, &AP_Resource,        &AP_Logo,        &AP_Rofs,
        &AP_Rofs2,        &AP_Flex,       &Bootloader,       &Langpack,           &Kjava,          &PRI,
        &Warranty_status, &Update_status, &reg_date,         &lastpasscheck_date, &nextremind_date};
    return *texts[index];
}

// The cast lets both overloads share one table; the result is const again.
const CString& RegisteredDevice::Text(int index) const
{
    return const_cast<RegisteredDevice*>(this)->Text(index);
}

// For "abcdef" bytes 0 and 5 change places, then 2 and 3, giving "fbdcea"; bytes 1 and 4 stay. The
// length never changes.
CString CLineScrambler::Scramble(const CString& line)
{
    CString out = line;
    int n = out.GetLength();
    for (int i = 0; i < n / 2; i += 2) {
        char a = out[i];
        out.SetAt(i, out[n - 1 - i]);
        out.SetAt(n - 1 - i, a);
    }
    return out;
}

CDeviceListFile::CDeviceListFile(BOOL scramble, const CString& folder)
    : m_scramble(scramble), m_path(folder + "\\RegisteredDevcieList.txt")
{
    CSingleLock hold(ListLock());
    // OPEN_ALWAYS creates a missing list and leaves existing contents alone. A failure is not
    // reported here; it shows when LoadLines cannot open the file.
    UniqueHandle file(CreateFileW(Wide(m_path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
}

BOOL CDeviceListFile::IsValidKey(const CString& key)
{
    return !key.IsEmpty() && key.FindOneOf(";\r\n") < 0;
}

BOOL CDeviceListFile::FormatRecord(const RegisteredDevice& record, CString& line)
{
    // Tested before line is emptied, so a refused record leaves the caller's text as it was. A key
    // that passes holds nothing for Cleaned to change, so later lookups still match it.
    if (!IsValidKey(record.serial_num)) return FALSE;
    line.Empty();
    for (int i = 0; i < RegisteredDevice::kTextCount; ++i) line += Cleaned(record.Text(i)) + ";";
    line.AppendFormat("%d;", record.remind_cnt);
    return TRUE;
}

BOOL CDeviceListFile::ParseRecord(const CString& line, RegisteredDevice& record)
{
    // With the count settled first, each Find below is sure to hit.
    if (CountOf(line, ';') != kTerminators) return FALSE;
    int start = 0;
    for (int i = 0; i < RegisteredDevice::kTextCount; ++i) {
        int end = line.Find(';', start);
        record.Text(i) = line.Mid(start, end - start);
        start = end + 1;
    }
    CString last = line.Mid(start, line.Find(';', start) - start);
    // Only the low byte is kept, so 300 loads as 44; text without a leading number loads as 0.
    record.remind_cnt = static_cast<BYTE>(std::strtol(last, nullptr, 10) & 0xFF);
    return TRUE;
}

BOOL CDeviceListFile::ReadFileText(CString& text)
{
    UniqueHandle file(CreateFileW(Wide(m_path).c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return FALSE;
    std::string bytes;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(file.get(), buf, sizeof(buf), &got, nullptr) && got > 0) bytes.append(buf, got);
    text = CString(std::move(bytes));
    return TRUE;
}

BOOL CDeviceListFile::WriteFileText(const CString& text)
{
    CString temp = m_path + ".tmp";
    {
        // The inner scope closes this handle before the move: it is opened without sharing, and a
        // file held that way cannot be renamed.
        UniqueHandle file(
            CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return FALSE;
        DWORD written = 0;
        DWORD size = static_cast<DWORD>(text.GetLength());
        // Flushed before the rename, so the list's name does not pass to data still waiting in the
        // cache.
        if (!WriteFile(file.get(), text.GetString(), size, &written, nullptr) || written != size ||
            !FlushFileBuffers(file.get())) {
            // Closed first, because DeleteFileW fails on a file held open without delete sharing.
            file.reset();
            DeleteFileW(Wide(temp).c_str());
            return FALSE;
        }
    }
    if (MoveFileExW(Wide(temp).c_str(), Wide(m_path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return TRUE;
    DeleteFileW(Wide(temp).c_str());
    return FALSE;
}

// The whole lines of the file, unscrambled; text after the last "\r\n" is not a line.
BOOL CDeviceListFile::LoadLines(CStringArray& lines)
{
    lines.RemoveAll();
    CString text;
    if (!ReadFileText(text)) return FALSE;
    int start = 0;
    // Each pass moves two characters beyond the break. An empty line is still an entry and keeps
    // its place when the list is saved.
    for (int end; (end = text.Find("\r\n", start)) >= 0; start = end + 2) {
        CString line = text.Mid(start, end - start);
        lines.Add(m_scramble ? CLineScrambler::Unscramble(line) : line);
    }
    return TRUE;
}

BOOL CDeviceListFile::SaveLines(const CStringArray& lines)
{
    CString text;
    // The break is added after scrambling, so LoadLines can split the text before it unscrambles
    // anything.
    for (const CString& line : lines) text += (m_scramble ? CLineScrambler::Scramble(line) : line) + "\r\n";
    return WriteFileText(text);
}

// Index of the first valid line whose first field is the key, -1 when none; fills the record when given.
int CDeviceListFile::FindLine(const CStringArray& lines, const CString& key, RegisteredDevice* record)
{
    if (!IsValidKey(key)) return -1;
    for (int i = 0; i < lines.GetSize(); ++i) {
        const CString& line = lines[i];
        // A line with the right key but a wrong field count is passed over, and the search goes on
        // below it.
        if (line.Left(line.Find(';')) != key) continue;
        RegisteredDevice parsed;
        if (!ParseRecord(line, parsed)) continue;
        if (record) *record = parsed;
        return i;
    }
    return -1;
}

BOOL CDeviceListFile::CountRecords(int& count)
{
    CArray<RegisteredDevice> records;
    if (!ReadAllRecords(records)) return FALSE;
    count = records.GetSize();
    return TRUE;
}

// The array is emptied before the file is opened, so it is also empty after a failure.
BOOL CDeviceListFile::ReadAllRecords(CArray<RegisteredDevice>& records)
{
    CSingleLock hold(ListLock());
    records.RemoveAll();
    CStringArray lines;
    if (!LoadLines(lines)) return FALSE;
    for (const CString& line : lines) {
        RegisteredDevice record;
        if (ParseRecord(line, record)) records.Add(record);
    }
    return TRUE;
}

// FALSE covers both an unreadable file and an unknown key; the record is then unchanged.
BOOL CDeviceListFile::GetRegRecord(const CString& key, RegisteredDevice& record)
{
    CSingleLock hold(ListLock());
    CStringArray lines;
    return LoadLines(lines) && FindLine(lines, key, &record) >= 0;
}

// Replaces the valid line of the key with the record; a missing line is appended when `append`.
BOOL CDeviceListFile::WriteRecord(const CString& key, const RegisteredDevice& record, bool append)
{
    CString formatted;
    if (!FormatRecord(record, formatted)) return FALSE;
    // The lock spans load, search and save. If it were released between them, another thread's
    // change could be overwritten by this older copy of the lines.
    CSingleLock hold(ListLock());
    CStringArray lines;
    if (!LoadLines(lines)) return FALSE;
    int at = FindLine(lines, key, nullptr);
    if (at >= 0)
        lines[at] = formatted;
    else if (append)
        lines.Add(formatted);
    else
        return FALSE;
    return SaveLines(lines);
}

// The key picks the line and the record supplies all of its new contents, the serial number
// included.
BOOL CDeviceListFile::UpdateRecord(const CString& key, const RegisteredDevice& record)
{
    return WriteRecord(key, record, false);
}

BOOL CDeviceListFile::AddRecord(const RegisteredDevice& record)
{
    return WriteRecord(record.serial_num, record, true);
}
