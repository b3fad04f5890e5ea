// CQTKHostControllerSwitch: the recovery command of the one carrier-branded phone model that sits
// behind its own USB host controller, sent through that controller's private I/O control.
#pragma once

#include "platform/afx/AfxString.h"
#include "platform/device/DeviceApi.h"

#include <windows.h>

class CQTKHostControllerSwitch {
public:
    static constexpr DWORD IOCTL_HC_PHONE_COMMAND = 0x222000;
    // Three 32-bit values, sent and answered in place.
    struct Block {
        DWORD values[3];
    };

    CQTKHostControllerSwitch() = default;
    CQTKHostControllerSwitch(const CQTKHostControllerSwitch&) = delete;
    CQTKHostControllerSwitch& operator=(const CQTKHostControllerSwitch&) = delete;

    // The controller named "FOMA Q7730 USB Host Controller": true with its device path.
    bool FindController();
    // A COM port whose name holds "FOMA Q7730": the phone in its normal mode.
    bool IsPhonePortPresent();
    bool Open();
    bool Close();
    bool SendCommand(Block& block);
    // The recovery sequence; false when the phone's port did not go in time (nothing more is sent).
    bool SwitchToRecovery();
    const CString& DevicePath() const { return m_devicePath; }

private:
    CString m_devicePath;
    platform::device::UniqueDeviceHandle m_handle;
};
