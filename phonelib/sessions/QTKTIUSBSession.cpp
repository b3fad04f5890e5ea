// TI boot-ROM devices: configuration for the ROM, the boot command and the public-ID file.
#include "phonelib/sessions/QTKTIUSBSession.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKFileUtil.h"
#include "phonelib/detect/QTKModuleFolder.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKUSBSessionCommon.h"
#include "platform/device/DeviceApi.h"
#include "platform/log/LogText.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

using platform::device::Api;
using platform::device::UniqueDeviceHandle;
using qtk::sessions::OverlappedRequest;

namespace {
// Configures a device in its TI boot ROM and then talks to it over the same open handle.
// SetConfigurationForTIROM issues the driver request, waits for it and calls SendTIOMAPCommands
// only when it succeeded. That method checks the product and interface strings, reads the ASIC ID
// message, sends the boot command and records the public ID in a text file.
// SetConfigurationForTIROM owns the handle and the request throughout, and lets go of both without
// closing them if a cancelled request does not settle.
std::mutex TIPublicIDLock;  // serialises the appends to TIPublicID.txt
}  // namespace

CQTKTIUSBSession::~CQTKTIUSBSession()
{
    CloseAllInterfaces();
}

bool CQTKTIUSBSession::FormatPublicId(const BYTE* bytes, DWORD count, char* text, DWORD capacity)
{
    // Each byte takes two digits and the text one terminator, so 4 bytes need a capacity of at
    // least 9.
    if (!bytes || !text || capacity < 2 * count + 1) return false;
    // Clearing the whole buffer also supplies the terminator, as the loop writes digits only.
    std::memset(text, 0, capacity);
    static const char kDigits[] = "0123456789abcdef";
    for (DWORD i = 0; i < count; ++i) {
        // The high half comes first: 0x4F becomes "4f".
        text[2 * i] = kDigits[bytes[i] >> 4];
        text[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
    return true;
}

void CQTKTIUSBSession::RecordPublicId(const char* idText)
{
    char timeText[16] = {};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_s(&local, &now);
    std::strftime(timeText, sizeof(timeText), "%H:%M:%S ", &local);
    // The module folder ends in '\\' and may be longer than the classic path limit.
    const CString path = GetModuleFolder() + "TIPublicID.txt";
    std::lock_guard<std::mutex> guard(TIPublicIDLock);
    CQTKLongPathFile file;
    // modeCreate with modeNoTruncate makes the file when it is missing and keeps the entries it
    // already has. The mutex covers only this process; shareDenyWrite keeps other writers out
    // while the file is open.
    const UINT flags =
        CFile::modeWrite | CFile::modeCreate | CFile::modeNoTruncate | CFile::shareDenyWrite | CFile::typeText;
    if (!file.Open(AnsiToWide(path).c_str(), flags)) return;  // a file that cannot be opened is skipped
    file.WriteString(CString::FormatS("%s PublicID: %s\n\n", timeText, idText));
    file.Close();
}

bool CQTKTIUSBSession::SetConfigurationForTIROM(const CString& link)
{
    // The request is a separate object rather than a local OVERLAPPED, so it can outlive this call
    // when the driver still holds it.
    std::unique_ptr<OverlappedRequest> r = OverlappedRequest::Create();
    if (!r) return false;
    UniqueDeviceHandle h(Api().CreateFileA(link, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    const QTKDeviceId id = GetDeviceId();
    if (!h) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "CQTKTIUSBSession::SetConfigurationForTIROM - Could not create file handle");
        return false;
    }
    DWORD n = 0;
    // On an overlapped handle ERROR_IO_PENDING is the normal answer. A request that completes at
    // once takes the same path, through the wait below.
    if (!Api().DeviceIoControl(h.get(), IOCTL_R9V_TIROM_CONFIGURE, nullptr, 0, nullptr, 0, &n, r->Overlapped()) &&
        GetLastError() != ERROR_IO_PENDING) {
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "CQTKTIUSBSession::SetConfigurationForTIROM - DeviceIOControl error (%#x)",
               static_cast<unsigned>(GetLastError()));
        Api().CancelIo(h.get());
        return false;
    }
    bool ok = false;
    bool settled = true;
    DWORD wait = WaitForSingleObject(r->Event(), kConfigureWaitMs);
    if (wait == WAIT_OBJECT_0) {
        // The event is already signalled, so the result is fetched without waiting again.
        ok = Api().GetOverlappedResult(h.get(), r->Overlapped(), &n, FALSE) != FALSE;
        if (ok)
            QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKTIUSBSession::SetConfigurationForTIROM - OK");
        else
            QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
                   "CQTKTIUSBSession::SetConfigurationForTIROM - GetOverlappedResult error, (%#x)",
                   static_cast<unsigned>(GetLastError()));
    } else {
        if (wait == WAIT_TIMEOUT)
            QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
                   "CQTKTIUSBSession::SetConfigurationForTIROM failed for timeout");
        else
            QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
                   "CQTKTIUSBSession::SetConfigurationForTIROM unknown Windows error");
        // The driver may still write to the OVERLAPPED after a timeout. The answer tells whether
        // it has finished, which decides below if the request and the handle can be freed.
        settled = r->CancelAndWait(h.get());
        if (!settled)
            QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKTIUSBSession::SetConfigurationForTIROM - Cancelling I/O");
    }
    if (ok)
        ok = SendTIOMAPCommands(link, reinterpret_cast<QTKHandle>(h.get()));
    else
        QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKTIUSBSession::SetConfigurationForTIROM - Failed");
    OverlappedRequest::Release(std::move(r), settled);
    // A request that did not settle keeps the handle too: closing it would free what the driver holds.
    if (!settled) (void)h.release();
    return ok;
}

bool CQTKTIUSBSession::SendTIOMAPCommands(const CString& link, QTKHandle handle)
{
    const QTKDeviceId id = GetDeviceId();
    CString product;
    CQTKUSBUtilities::GetStringDescriptor(link, CQTKUSBUtilities::STRING_PRODUCT, product);
    const int none = -1;
    int listed = none;
    CQTKSettings::GetIntWithDefault("TI_OMAP_CHIPSETS", product, &none, listed);
    // A missing entry gives -1 and counts like an entry of 0. A product that has a name but is not
    // listed ends here with success, while an empty product string goes on to the interface check.
    if (listed <= 0) {
        QTKLog(id, QTK_LOG_WARNING, QTK_LOGCAT_CORE,
               "CQTKTIUSBSession::SendTIOMAPCommands - Could not read ini option for Product String (%s)",
               platform::LogText(product).GetString());
        if (!product.IsEmpty()) return true;  // not a listed OMAP chip: nothing to send
    }
    bool result = false;
    CString interfaceText;
    CQTKUSBUtilities::GetStringDescriptor(link, CQTKUSBUtilities::STRING_INTERFACE, interfaceText);
    // With another interface text nothing is read or sent, and the call returns false.
    if (interfaceText == "pbi") {
        BYTE message[kAsicIdReadBytes] = {};
        // Goes in as the buffer size and is used after the read as the number of bytes received.
        DWORD length = sizeof(message);
        if (ReadData(handle, 2, message, length, kAsicIdWaitMs, 0) == QTK_OK) {
            // The command goes out low byte first: 0x11223344 would be sent as 44 33 22 11.
            const BYTE command[4] = {static_cast<BYTE>(kBootRomCommand), static_cast<BYTE>(kBootRomCommand >> 8),
                                     static_cast<BYTE>(kBootRomCommand >> 16),
                                     static_cast<BYTE>(kBootRomCommand >> 24)};
            DWORD written = sizeof(command);
            // The command is sent before the ID is looked at, so a message too short to hold the
            // whole ID is still answered.
            result = WriteData(handle, 2, command, written, kBootCommandWaitMs);
            // The message has to reach the end of the ID; a shorter one skips only the recording
            // and leaves the result alone.
            if (length >= kPublicIdOffset + kPublicIdBytes) {
                // Exactly the capacity FormatPublicId asks for, so its size check passes.
                char text[2 * kPublicIdBytes + 1];
                FormatPublicId(message + kPublicIdOffset, kPublicIdBytes, text, sizeof(text));
                RecordPublicId(text);
                QTKLog(id, QTK_LOG_WARNING, QTK_LOGCAT_CORE, "TI Public ID: %s", text);
            }
        }
    }
    if (!result) QTKLog(id, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKUSBUtilities::SendTIOMAPCommands - Failed");
    return result;
}
