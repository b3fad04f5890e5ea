// CQTKUSBConfigMgr: configuration questions about arriving phones, automatic switch sequences and
// configuration switches with their switch events.
#pragma once

#include "phonelib/core/QTKRecords.h"
#include "phonelib/sessions/QTKDeviceSessionInfo.h"
#include "phonelib/sessions/QTKInterfaceInfo.h"
#include "phonelib/core/QTKLock.h"
#include "platform/win/UniqueHandle.h"

#include <map>
#include <memory>

class CQTKSession;

namespace qtk::sessions {
class OverlappedRequest;
}

// How long the switches wait; the defaults are the drivers' contract, tests shorten them.
struct CQTKSwitchTimings {
    DWORD methodWaitMs = 25000;        // for a switch request to complete before it is cancelled
    DWORD recoveryPortWaitMs = 90000;  // for the phone's port to go after the recovery command
    DWORD recoveryPollMs = 200;        // between looks for that port
    DWORD recoveryPauseMs = 4000;      // between the two closing blocks of the recovery sequence
};

// One switch attempt's handle and overlapped request.
struct SwitchParams {
    SwitchParams();
    ~SwitchParams();
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool ownHandle = false;  // opened for this attempt (overlapped), closed with it
    std::unique_ptr<qtk::sessions::OverlappedRequest> request;
    bool settled = true;  // false while a cancelled request may still be running
};

class CQTKUSBConfigMgr {
public:
    // The status posted with WM_QTK_DISPLAY_STATUS when a phone is put into flash mode.
    static const char* const kFlashModeStatus;

    // Lives for the process.
    static CQTKUSBConfigMgr* GetInstance();

    // Configuration questions; texts are compared exactly.
    static bool CheckingDual(const QTKDeviceSessionInfo& info);
    static bool IsDualModemConfig(const QTKDeviceSessionInfo& info);
    static bool IsDualConfigDevice(const CString& configuration);
    static bool IsFlashInterface(const CString& name);
    static bool IsATInterface(const CString& name);
    // 0 flash mode, 3 or 8 a configuration number, -1 when no switch can bring the interface.
    static int GetTargetForInterface(const CString& name);

    // Fills the request from section AUTO_SWITCH for an interface of that type on the session; the
    // mode stays 0 when the device's switch mode suppresses automatic switching.
    void GetAutoSwitchSequence(QTKInterfaceType type, CQTKSession* session, CQTKSwitchRequest& request);
    // 175 mode 0, 173 mode 2, 172 other modes; mode 1 tries the targets in order.
    QTKResultCode SwitchUSBConfig(CQTKSession* session, const CQTKSwitchRequest& request);
    // 178 while the session is busy with another switch; else the switch's result.
    QTKResultCode SwitchDevice(int target, CQTKSession* session, QTKInterfaceType type);
    // Sends the switch through one interface by the method its type calls for; with a ModeSwitchTimeOut
    // it then waits for the interface to leave (not on the device-change thread, which alone could
    // see it go). 0, 1 (no switch event), 172 or 177.
    QTKResultCode SwitchInterface(int target, const CString& link, QTKInterfaceType type, QTKHandle handle);
    // The given handle, or the link opened overlapped; the attempt's overlapped request.
    bool CreateSwitchParams(const CString& link, QTKHandle handle, SwitchParams& params);
    void CloseSwitchParams(SwitchParams& params);

    // The link's automatic-reset switch event, cleared; none when it cannot be made.
    HANDLE RegisterSwitchEvent(const CString& link);
    // Sets the link's event when one was registered (links are lower case by then).
    void SignalSwitchEvent(const CString& link);

    static CQTKSwitchTimings Timings();
    static void SetTimings(const CQTKSwitchTimings& timings);

    CQTKUSBConfigMgr(const CQTKUSBConfigMgr&) = delete;
    CQTKUSBConfigMgr& operator=(const CQTKUSBConfigMgr&) = delete;

private:
    CQTKUSBConfigMgr() = default;
    QTKResultCode FlashThroughTestCommand(CQTKSession* session);
    QTKResultCode SwitchThroughInterfaces(int target, CQTKSession* session, QTKInterfaceType type);
    // A modem interface that the maker's modem filter does not serve is tested first.
    QTKResultCode SwitchThrough(int target, CQTKSession& session, const CQTKInterfaceInfo& info);

    CQTKCriticalSection m_lock;
    std::map<CString, UniqueHandle> m_events;
};
