// The test-command error log: numbered files "TCIError0000.log", ... in the folder the registry names,
// each entry appended to the first file that still has room.
#include "tcutil/TCIInterface.h"
#include "tcutil/TCIStatus.h"

#include "platform/afx/AfxSync.h"
#include "platform/device/DeviceApi.h"
#include "platform/win/UniqueHandle.h"

#include <windows.h>

#include <ctime>
#include <mutex>
#include <string>

namespace {
constexpr const char* kKey = "software\\corvalin\\qtk\\ut_tc";
constexpr DWORD kValueMax = 128;
constexpr int kDroppedTail = 10;
constexpr ULONGLONG kFileLimit = 2000000;
constexpr ULONGLONG kSeparatorBytes = 108;
const char* const kOpening = "\r\n***************************************************\r\n";
const char* const kClosing = "***************************************************\r\n";

// The Filename value without its last ten characters; false when it cannot be read or is shorter.
// The machine key is read through the device seam, whose simulated backend keeps each program's own.
bool ReadPrefix(std::string& prefix)
{
    UniqueHKey key;
    if (platform::device::Api().RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS)
        return false;
    char value[kValueMax + 1] = {};
    DWORD size = kValueMax;
    DWORD type = 0;
    const LONG r = RegQueryValueExA(key.get(), "Filename", nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    key.reset();
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    const std::string text(value, strnlen(value, kValueMax));
    if (text.size() < static_cast<size_t>(kDroppedTail)) return false;
    prefix = text.substr(0, text.size() - kDroppedTail);
    return true;
}

std::string TimeLine()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    char text[128] = {};
    std::strftime(text, sizeof(text), "<< %H:%M:%S,  %B %d, %Y >>\r\n", &local);
    return text;
}

constexpr DWORD kLockWaitMs = 5000;
constexpr int kOpenAttempts = 50;
constexpr DWORD kOpenRetryMs = 20;

HANDLE OpenShared(const std::string& path, DWORD access, DWORD disposition)
{
    for (int attempt = 0;; ++attempt) {
        HANDLE h = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION || attempt + 1 >= kOpenAttempts)
            return h;
        Sleep(kOpenRetryMs);
    }
}

// Appends the text to the file at its end; false on any failure.
bool Append(const std::string& path, const std::string& text)
{
    const UniqueHandle h(OpenShared(path, FILE_APPEND_DATA, OPEN_EXISTING));
    if (!h) return false;
    DWORD written = 0;
    return WriteFile(h.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}
}  // namespace

bool TCIWriteErrorLog(const C_TCIStatus& status)
{
    // Two phones failing at once append one after the other, in this process and across processes.
    static std::mutex lock;
    std::lock_guard<std::mutex> g(lock);
    // The machine-wide lock is waited for within bounds: a writer that holds it too long is not.
    CMutex machineWide(false, "Local\\HalvaneTCIErrorLog");
    CTryLock across(machineWide, kLockWaitMs);
    std::string prefix;
    if (!ReadPrefix(prefix)) return false;
    const std::string time = TimeLine();
    const std::string code = std::string(status.GetCode().GetString()) + ", ";
    const std::string text = std::string(status.GetText().GetString()) + "\r\n";
    const ULONGLONG entry = time.size() + code.size() + text.size() + kSeparatorBytes;
    for (int n = 0; n <= 9999; ++n) {
        char name[32];
        wsprintfA(name, "TCIError%04d.log", n);
        const std::string path = prefix + name;
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
            const UniqueHandle h(OpenShared(path, GENERIC_WRITE, CREATE_NEW));
            if (!h && GetLastError() != ERROR_FILE_EXISTS) return false;
            if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return false;
        }
        const ULONGLONG size = (ULONGLONG{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
        if (size + entry > kFileLimit) continue;
        return Append(path, kOpening + time + code + text + kClosing);
    }
    return false;
}
