// The backup's record as text: a line "state<TAB>STATE", then one line per entry,
// "NUMBER<TAB>file|folder<TAB>replaced|added<TAB>NAME", in UTF-8 with CR LF line ends.
#include "install/BackupRecord.h"

#include "platform/win/UniqueHandle.h"

#include <windows.h>

namespace installer {
namespace {

constexpr DWORD kMaxRecordBytes = 1u << 20;

const wchar_t* StateText(BackupState state)
{
    switch (state) {
        case BackupState::Finished:
            return L"finished";
        case BackupState::PutBack:
            return L"put back";
        case BackupState::Copying:
            break;
    }
    return L"copying";
}

bool ParseState(const std::wstring& text, BackupState& state)
{
    for (BackupState s : {BackupState::Copying, BackupState::Finished, BackupState::PutBack}) {
        if (text != StateText(s)) continue;
        state = s;
        return true;
    }
    return false;
}

std::wstring RecordText(const BackupRecord& record)
{
    std::wstring text = std::wstring(L"state\t") + StateText(record.state) + L"\r\n";
    for (size_t i = 0; i < record.entries.size(); ++i) {
        const BackupEntry& e = record.entries[i];
        text += std::to_wstring(i) + L"\t" + (e.folder ? L"folder" : L"file") + L"\t" +
                (e.existed ? L"replaced" : L"added") + L"\t" + e.name + L"\r\n";
    }
    return text;
}

std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& separator)
{
    std::vector<std::wstring> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start));
        if (end == std::wstring::npos) return parts;
        start = end + separator.size();
    }
}

bool ParseEntry(const std::wstring& line, size_t number, BackupEntry& entry)
{
    const std::vector<std::wstring> fields = Split(line, L"\t");
    if (fields.size() != 4 || fields[0] != std::to_wstring(number) || fields[3].empty()) return false;
    if (fields[1] != L"file" && fields[1] != L"folder") return false;
    if (fields[2] != L"replaced" && fields[2] != L"added") return false;
    entry = {fields[3], fields[1] == L"folder", fields[2] == L"replaced"};
    return true;
}

std::string Utf8(const std::wstring& text)
{
    const int n =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    return bytes;
}

bool FromUtf8(const std::string& bytes, std::wstring& text)
{
    if (bytes.empty()) return false;
    const int n =
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return false;
    text.assign(n, L'\0');
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), text.data(),
                               n) == n;
}

bool ReadSmallFile(const std::wstring& path, std::string& bytes)
{
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart > kMaxRecordBytes) return false;
    bytes.assign(static_cast<size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    return ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr) && read == bytes.size();
}

}  // namespace

std::wstring BackupRecordPath(const std::wstring& store)
{
    return store + L"\\Record.txt";
}

const char* WriteBackupRecord(const std::wstring& store, const BackupRecord& record)
{
    const std::wstring path = BackupRecordPath(store);
    const std::wstring next = store + L"\\Record.new";
    const std::string bytes = Utf8(RecordText(record));
    {
        UniqueHandle file(
            CreateFileW(next.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return "CreateFile";
        DWORD written = 0;
        if (!WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            return "WriteFile";
        if (written != bytes.size()) {
            SetLastError(ERROR_DISK_FULL);
            return "WriteFile";
        }
        // On the disk before it takes the old record's place: a power cut then finds one or the other.
        if (!FlushFileBuffers(file.get())) return "FlushFileBuffers";
    }
    if (!MoveFileExW(next.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return "MoveFileEx";
    return nullptr;
}

bool ReadBackupRecord(const std::wstring& store, BackupRecord& record)
{
    std::string bytes;
    std::wstring text;
    if (!ReadSmallFile(BackupRecordPath(store), bytes) || !FromUtf8(bytes, text)) return false;
    std::vector<std::wstring> lines = Split(text, L"\r\n");
    // The writer ends every line, the last one too.
    if (lines.size() < 2 || !lines.back().empty()) return false;
    lines.pop_back();
    BackupRecord read;
    if (lines[0].rfind(L"state\t", 0) != 0 || !ParseState(lines[0].substr(6), read.state)) return false;
    for (size_t i = 1; i < lines.size(); ++i) {
        BackupEntry entry;
        if (!ParseEntry(lines[i], i - 1, entry)) return false;
        read.entries.push_back(std::move(entry));
    }
    record = std::move(read);
    return true;
}

}  // namespace installer
