// Session manager device services: lookups, reads and writes, interface handles, descriptors.
#include "phonelib/core/QTKSessionMgr.h"

#include "phonelib/core/QTKInterfaceNames.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKUSBConfigMgr.h"
#include "phonelib/detect/QTKUSBUtilities.h"
#include "phonelib/sessions/QTKSession.h"
#include "platform/log/LogText.h"

#include <cctype>
#include <cstdlib>
#include <new>

namespace {

constexpr int kDefaultInterfaceTimeoutMs = 90000;

void LogError(const char* text)
{
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "%s", text);
}

// A handle reaches a session only when the session holds it: a stale handle, or another phone's,
// must never reach an object it does not belong to.
bool HoldsHandle(CQTKSession& session, QTKHandle handle, const char* operation)
{
    CQTKInterfaceInfo info;
    if (session.GetInterfaceByHandle(handle, info) == 0) return true;
    QTKLog(session.GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE, "%s - Handle (%#x) not held by the device", operation,
           static_cast<unsigned>(handle));
    return false;
}

}  // namespace

DWORD CQTKSessionMgr::GetInterfaceTimeoutMs()
{
    int value = kDefaultInterfaceTimeoutMs;
    CQTKSettings::GetIntWithDefault("Configuration", "InterfaceTimeout", &value, value);
    return value < 0 ? 0 : static_cast<DWORD>(value);
}

CQTKSession* CQTKSessionMgr::GetSessionByTID(const CString& tid)
{
    CQTKSessionListIterator it(m_sessionList);
    return it.FindByTID(tid, true) ? it.GetSession() : nullptr;
}

std::unique_ptr<CQTKSessionListIterator> CQTKSessionMgr::GetDeviceIterator(QTKDeviceId deviceId)
{
    std::unique_ptr<CQTKSessionListIterator> it(new (std::nothrow) CQTKSessionListIterator(m_sessionList));
    if (!it) {
        LogError("CQTKSessionMgr::GetDeviceIterator - No Memory");
        return nullptr;
    }
    if (!it->FindByDeviceId(deviceId, true)) {
        LogError("CQTKSessionMgr::GetDeviceIterator - Unable to find Device");
        return nullptr;
    }
    return it;
}

std::unique_ptr<CQTKSessionListIterator> CQTKSessionMgr::GetDeviceIterator(const CString& link)
{
    std::unique_ptr<CQTKSessionListIterator> it(new (std::nothrow) CQTKSessionListIterator(m_sessionList));
    if (!it) {
        LogError("CQTKSessionMgr::GetDeviceIterator - No memory");
        return nullptr;
    }
    if (!it->FindByInterface(link, true)) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "CQTKSessionMgr::GetDeviceIterator - Unable to find Interface (%s)",
               platform::LogText(link).GetString());
        return nullptr;
    }
    return it;
}

QTKResultCode CQTKSessionMgr::ReadData(QTKDeviceId deviceId, QTKHandle handle, int channel, BYTE* buffer, DWORD& length,
                                       DWORD timeoutMs, int extra)
{
    if (handle == QTK_INVALID_HANDLE) {
        LogError("CQTKSessionMgr::ReadData - Invalid handle");
        return QTK_ERR_INVALID_PARAMETER;
    }
    bool found = false;
    QTKResultCode r = WithSession(deviceId, [&](CQTKSession& s) -> QTKResultCode {
        found = true;
        if (!HoldsHandle(s, handle, "CQTKSessionMgr::ReadData")) return QTK_ERR_DEVICE_NOT_FOUND;
        return s.ReadData(handle, channel, buffer, length, timeoutMs, extra);
    });
    if (!found) LogError("QTKSessionMgr::ReadData - Invalid DeviceId");
    return r;
}

QTKResultCode CQTKSessionMgr::WriteData(QTKDeviceId deviceId, QTKHandle handle, int channel, const BYTE* buffer,
                                        DWORD& length, DWORD timeoutMs)
{
    if (handle == QTK_INVALID_HANDLE) {
        LogError("CQTKSessionMgr::WriteData - Invalid handle");
        return QTK_ERR_INVALID_PARAMETER;
    }
    bool found = false;
    QTKResultCode r = WithSession(deviceId, [&](CQTKSession& s) -> QTKResultCode {
        found = true;
        if (!HoldsHandle(s, handle, "CQTKSessionMgr::WriteData")) return QTK_ERR_DEVICE_NOT_FOUND;
        return s.WriteData(handle, channel, buffer, length, timeoutMs) ? QTK_OK : QTK_ERR_WRITE_FAILED;
    });
    if (!found) LogError("CQTKSessionMgr::WriteData - Invalid DeviceId");
    return r;
}

QTKResultCode CQTKSessionMgr::FindInterfaceHandle(QTKDeviceId deviceId, CString name, QTKHandle& handle)
{
    return FindInterfaceHandleOf(deviceId, name, handle, nullptr);
}

QTKResultCode CQTKSessionMgr::FindInterfaceHandleOf(QTKDeviceId deviceId, CString name, QTKHandle& handle,
                                                    const CQTKInterfaceWaits::Wait* switched)
{
    handle = QTK_INVALID_HANDLE;
    name.Replace('_', ' ');
    return WithSession(deviceId, [&](CQTKSession& s) -> QTKResultCode {
        // The phone may have been replaced at its id since its interface came.
        if (switched && !switched->MayBe(s)) return QTK_ERR_DEVICE_NOT_FOUND;
        handle = s.FindInterfaceHandle(name);
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
               "CQTKSessionMgr::FindInterfaceHandle - (%s), handle = (%#x)", platform::LogText(name).GetString(),
               static_cast<unsigned>(handle));
        return handle == QTK_INVALID_HANDLE ? QTK_ERR_INTERFACE_NOT_FOUND : QTK_OK;
    });
}

QTKResultCode CQTKSessionMgr::GetInterfaceHandle(QTKDeviceId deviceId, CString name, QTKHandle& handle)
{
    CQTKUSBConfigMgr* config = CQTKUSBConfigMgr::GetInstance();
    std::unique_ptr<CQTKSessionListIterator> it = GetDeviceIterator(deviceId);
    if (!it) return QTK_ERR_DEVICE_NOT_FOUND;
    name.Replace('_', ' ');
    // The caller may pass back the name a phone gave its interface.
    const CString shown = platform::LogText(name);
    const char* text = shown;
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKSessionMgr::GetInterfaceHandle - (%s)", text);
    handle = QTK_INVALID_HANDLE;

    QTKResultCode result = FindInterfaceHandle(deviceId, name, handle);
    CQTKSession* session = it->GetSession();
    if (result == QTK_ERR_INTERFACE_NOT_FOUND && session->GetSessionType() != QTK_SESSION_USB_FLASH) {
        int target = CQTKUSBConfigMgr::GetTargetForInterface(name);
        QTKInterfaceType type = QTKInterfaceNameToType(name);
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_WARNING, QTK_LOGCAT_CORE,
               "CQTKSessionMgr::GetInterfaceHandle - (%s) not found, check target mode", text);
        if (target == -1 || type == QTK_INTF_UNDEFINED) {
            result = QTK_ERR_NOT_SUPPORTED;
        } else {
            if (target == 0) type = QTK_INTF_FLASH;
            // The device's event is armed as ever; this caller waits on a wait of its own, tied to the
            // phone it switches.
            const bool armed = RegisterInterfaceForEvent(deviceId, type) != nullptr;
            CQTKInterfaceWaits::Wait wait(m_interfaceWaits, *session, type);
            if (armed && wait.IsArmed() && config->SwitchDevice(target, session, QTK_INTF_UNDEFINED) == QTK_OK) {
                // The old session goes with the old configuration's interfaces: let the list delete it.
                it.reset();
                result = AwaitSwitchedInterface(wait, GetInterfaceTimeoutMs(), name, handle);
            }
        }
    }
    if (result == QTK_OK)
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
               "CQTKSessionMgr::GetInterfaceHandle - (%s), handle = (%#x)", text, static_cast<unsigned>(handle));
    else
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKSessionMgr::GetInterfaceHandle - (%s) failed",
               text);
    return result;
}

QTKResultCode CQTKSessionMgr::AwaitSwitchedInterface(CQTKInterfaceWaits::Wait& wait, DWORD timeoutMs,
                                                     const CString& name, QTKHandle& handle)
{
    handle = QTK_INVALID_HANDLE;
    const DWORD waited = wait.Await(timeoutMs);
    if (waited == WAIT_TIMEOUT) return QTK_ERR_INTERFACE_TIMEOUT;
    // Stopped with the library, or the id no longer names the phone.
    if (waited != WAIT_OBJECT_0 || wait.Result() != CQTKInterfaceWaits::Outcome::Arrived)
        return QTK_ERR_DEVICE_NOT_FOUND;
    return FindInterfaceHandleOf(wait.DeviceId(), name, handle, &wait);
}

QTKResultCode CQTKSessionMgr::CollectInterfaces(QTKDeviceId deviceId, bool flashOnly, QTKHandle* handles,
                                                CString* names, int& count)
{
    return WithSession(deviceId, [&](CQTKSession& s) -> QTKResultCode {
        CQTKInterfaceInfoArray all;
        if (int r = s.GetAllInterface(all); r != 0) return r;
        CQTKInterfaceInfoArray kept;
        for (int i = 0; i < all.GetSize(); ++i)
            if (!flashOnly || CQTKUSBConfigMgr::IsFlashInterface(all[i].m_description)) kept.Add(all[i]);
        if (count < kept.GetSize()) return QTK_ERR_ARRAY_TOO_SMALL;
        for (int i = 0; i < count; ++i) {
            handles[i] = QTK_INVALID_HANDLE;
            names[i].Empty();
        }
        count = 0;
        for (int i = 0; i < kept.GetSize(); ++i, ++count) {
            handles[count] = kept[i].m_handle;
            names[count] = kept[i].m_description;
        }
        return flashOnly && count == 0 ? QTK_ERR_NO_INTERFACE : QTK_OK;
    });
}

QTKResultCode CQTKSessionMgr::FindFlashInterface(QTKDeviceId deviceId, QTKHandle* handles, CString* names, int& count)
{
    return CollectInterfaces(deviceId, true, handles, names, count);
}

QTKResultCode CQTKSessionMgr::GetAllInterface(QTKDeviceId deviceId, QTKHandle* handles, CString* names, int& count)
{
    return CollectInterfaces(deviceId, false, handles, names, count);
}

QTKResultCode CQTKSessionMgr::GetFlashInterface(QTKDeviceId deviceId, QTKHandle* handles, CString* names, int& count)
{
    if (!GetSessionByDeviceId(deviceId)) return QTK_ERR_DEVICE_NOT_FOUND;
    QTKHandle flash = QTK_INVALID_HANDLE;
    if (GetInterfaceHandle(deviceId, "Corvalin Flash", flash) != QTK_OK) return QTK_ERR_INTERFACE_NOT_FOUND;
    return FindFlashInterface(deviceId, handles, names, count);
}

QTKResultCode CQTKSessionMgr::ReleaseInterfaceHandle(QTKDeviceId deviceId, const CString& name)
{
    return WithSession(deviceId, [&](CQTKSession& s) { return s.CloseInterface(name); });
}

QTKResultCode CQTKSessionMgr::GetNumberofEndpoints(QTKDeviceId deviceId, const CString& name, std::uint32_t& count)
{
    return WithSession(deviceId, [&](CQTKSession& s) {
        CQTKInterfaceInfo info;
        int r = s.GetInterfaceByType(QTKInterfaceNameToType(name), info);
        if (r == 0) count = info.m_numEndpoints;
        return r;
    });
}

QTKResultCode CQTKSessionMgr::GetInterfaceNumber(QTKDeviceId deviceId, const CString& name, std::uint32_t& number)
{
    return WithSession(deviceId, [&](CQTKSession& s) {
        CQTKInterfaceInfo info;
        int r = s.GetInterfaceByType(QTKInterfaceNameToType(name), info);
        if (r == 0) number = info.m_interfaceNumber;
        return r;
    });
}

QTKResultCode CQTKSessionMgr::GetInterfaceDescriptorValue(QTKDeviceId deviceId, QTKHandle handle, int selector,
                                                          BYTE& out)
{
    return WithSession(deviceId, [&](CQTKSession& s) { return s.GetInterfaceDescriptorValue(handle, selector, out); });
}

QTKResultCode CQTKSessionMgr::GetInterfaceMapping(QTKInterfaceType& type, CString& name, bool toName,
                                                  QTKDeviceId deviceId)
{
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
           "CQTKSessionMgr::GetInterfaceMapping - eIntf = %d, string = %s, bEnumToString = %d", type,
           platform::LogText(name).GetString(), toName ? 1 : 0);
    if (!toName) {
        if (name.IsEmpty()) return QTK_ERR_INVALID_PARAMETER;
        QTKInterfaceType found = QTKInterfaceNameToType(name);
        if (found == QTK_INTF_UNDEFINED) return QTK_ERR_INTERFACE_MAPPING;
        type = found;
        return QTK_OK;
    }
    name.Empty();
    if (deviceId != QTK_NO_DEVICE_ID) {
        WithSession(deviceId, [&](CQTKSession& s) {
            QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
                   "CQTKSessionMgr::GetInterfaceMapping - eIntf = %d", type);
            CQTKInterfaceInfoArray all;
            s.GetAllInterface(all);
            for (int i = 0; i < all.GetSize() && name.IsEmpty(); ++i) {
                if (all[i].m_interfaceType != type) continue;
                name = all[i].m_description;
                QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
                       "CQTKSessionMgr::GetInterfaceMapping - Got (%s)!", platform::LogText(name).GetString());
            }
            return QTK_OK;
        });
        if (!name.IsEmpty()) return QTK_OK;
    }
    const char* known = QTKInterfaceTypeToName(type);
    if (!known) return QTK_ERR_INTERFACE_MAPPING;
    name = known;
    return QTK_OK;
}

QTKResultCode CQTKSessionMgr::GetComPortName(QTKDeviceId deviceId, CString& port, const CString& name)
{
    return WithSession(deviceId, [&](CQTKSession& s) { return s.GetComPortName(port, name); });
}

QTKResultCode CQTKSessionMgr::GetDevConnectivityInfo(QTKDeviceId deviceId, std::uint32_t* out)
{
    return WithSession(deviceId, [&](CQTKSession& s) { return s.GetDevConnectivityInfo(deviceId, out); });
}

QTKResultCode CQTKSessionMgr::GetUSBDeviceDescriptor(QTKDeviceId deviceId, QTKUSBDeviceDescriptor& out)
{
    return WithSession(
        deviceId, [&](CQTKSession& s) { return s.IsBusy() ? QTK_ERR_DEVICE_BUSY : s.GetUSBDeviceDescriptor(out); });
}

QTKResultCode CQTKSessionMgr::GetStringDescriptor(QTKDeviceId deviceId, int selector, int flag, CString& text)
{
    return WithSession(deviceId, [&](CQTKSession& s) -> QTKResultCode {
        CQTKInterfaceInfoArray all;
        if (int r = s.GetAllInterface(all); r != 0) return r;
        return CQTKUSBUtilities::GetStringDescriptor(all[0].m_symbolicLink, selector, text, flag);
    });
}

QTKResultCode CQTKSessionMgr::GetProductString(QTKDeviceId deviceId, CString& text)
{
    return WithSession(deviceId, [&](CQTKSession& s) {
        text = s.GetProductString();
        return QTK_OK;
    });
}

QTKResultCode CQTKSessionMgr::GetUSBProductID(QTKDeviceId deviceId, std::uint16_t& pid)
{
    return WithSession(deviceId, [&](CQTKSession& s) {
        CString digits = s.GetPID();
        // Only the prefix goes: "pid_d..." keeps its leading digit.
        if (digits.Left(4).CompareNoCase("pid_") == 0) digits = digits.Mid(4);
        return ParseProductId(digits, pid) ? QTK_OK : QTK_ERR_FAILED;
    });
}

bool CQTKSessionMgr::ParseProductId(const CString& digits, std::uint16_t& pid)
{
    // Hexadecimal digits only: no sign, blank or "0x", and nothing that a 16-bit id cannot hold.
    unsigned value = 0;
    int i = 0;
    for (; i < digits.GetLength() && std::isxdigit(static_cast<unsigned char>(digits[i])); ++i) {
        char digit[2] = {digits[i], 0};
        value = value * 16 + static_cast<unsigned>(std::strtoul(digit, nullptr, 16));
        if (value > 0xFFFF) return false;
    }
    pid = static_cast<std::uint16_t>(value);
    return i > 0 && i == digits.GetLength();
}

QTKResultCode CQTKSessionMgr::GetDeviceList(CArray<QTKDeviceId>& ids)
{
    CQTKSessionListIterator it(m_sessionList);
    return m_sessionList.GetDeviceList(it, ids);
}
