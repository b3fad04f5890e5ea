// CQTKUSBConfigMgr: configuration questions about arriving phones, automatic switch sequences and
// configuration switches with their switch events.
#pragma once

#include "phonelib/core/QTKTypes.h"
#include "phonelib/sessions/QTKDeviceSessionInfo.h"
#include "platform/afx/AfxSync.h"
#include "platform/win/UniqueHandle.h"

#include <map>

class CQTKSession;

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
    QTKResultCode SwitchInterface(int target, const CString& link, QTKInterfaceType type, QTKHandle handle);

    // The link's automatic-reset switch event, cleared; none when it cannot be made.
    HANDLE RegisterSwitchEvent(const CString& link);
    // Sets the link's event when one was registered (links are lower case by then).
    void SignalSwitchEvent(const CString& link);

    CQTKUSBConfigMgr(const CQTKUSBConfigMgr&) = delete;
    CQTKUSBConfigMgr& operator=(const CQTKUSBConfigMgr&) = delete;

private:
    CQTKUSBConfigMgr() = default;
    QTKResultCode FlashThroughTestCommand(CQTKSession* session);
    QTKResultCode SwitchThroughInterfaces(int target, CQTKSession* session, QTKInterfaceType type);

    CCriticalSection m_lock;
    std::map<CString, UniqueHandle> m_events;
};
