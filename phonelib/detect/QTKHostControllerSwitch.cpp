// CQTKHostControllerSwitch: finding the phone's host controller and its port, and the recovery sequence.
#include "phonelib/detect/QTKHostControllerSwitch.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/detect/QTKUSBConfigMgr.h"

#include <setupapi.h>

#include <functional>
#include <vector>

using platform::device::Api;
using platform::device::UniqueDevInfoList;

namespace {

// {3ABF6F2D-71C4-462A-8A92-1E6861E6AF27}
constexpr GUID GUID_DEVINTERFACE_USB_HOST_CONTROLLER = {
    0x3ABF6F2D, 0x71C4, 0x462A, {0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27}};
// {86E0D1E0-8089-11D0-9CE4-08003E301F73}
constexpr GUID GUID_DEVINTERFACE_COMPORT = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

constexpr DWORD kNameRoom = 256;
constexpr DWORD kPathRoom = 260;
// The controller has to carry exactly this name, while a port only has to contain the shorter one
// below, because port names usually have more text, such as the COM number.
const char kControllerName[] = "FOMA Q7730 USB Host Controller";
const char kPhonePortName[] = "FOMA Q7730";

// The buffer is zeroed and one byte larger than the size given to the call, so the name ends in a
// zero even if the stored text does not.
bool ReadName(HDEVINFO set, SP_DEVINFO_DATA& info, DWORD property, CString& name)
{
    char buffer[kNameRoom + 1] = {};
    if (!Api().SetupDiGetDeviceRegistryPropertyA(set, &info, property, nullptr, reinterpret_cast<BYTE*>(buffer),
                                                 kNameRoom, nullptr))
        return false;
    name = buffer;
    return true;
}

// Walks the present interfaces of the class with each one's name (friendly name, else description)
// and path, until visit answers true; false when a name cannot be read or nothing matched.
bool WalkNamed(const GUID& cls, const std::function<bool(const CString& name, const CString& path)>& visit)
{
    UniqueDevInfoList set(Api().SetupDiGetClassDevsA(&cls, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set) return false;
    // The enumeration call fails once the index passes the last interface, which ends the walk
    // with false.
    for (DWORD index = 0;; ++index) {
        SP_DEVICE_INTERFACE_DATA data{};
        data.cbSize = sizeof(data);
        if (!Api().SetupDiEnumDeviceInterfaces(set.get(), nullptr, &cls, index, &data)) return false;
        DWORD required = 0;
        // This call only asks for the size and is expected to fail, so its result is ignored and
        // the size is tested instead.
        Api().SetupDiGetDeviceInterfaceDetailA(set.get(), &data, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return false;
        std::vector<BYTE> room(required + 1, 0);
        auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(room.data());
        // Must be the size of the fixed structure, not of the buffer; Windows rejects the call
        // otherwise.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        SP_DEVINFO_DATA info{};
        info.cbSize = sizeof(info);
        if (!Api().SetupDiGetDeviceInterfaceDetailA(set.get(), &data, detail, required, nullptr, &info)) return false;
        CString name;
        // Many devices have no friendly name, so the description stands in. A device with neither
        // ends the whole walk, even if a match would follow.
        if (!ReadName(set.get(), info, SPDRP_FRIENDLYNAME, name) && !ReadName(set.get(), info, SPDRP_DEVICEDESC, name))
            return false;
        if (visit(name, CString(detail->DevicePath))) return true;
    }
}

}  // namespace

// Has to succeed before Open, which uses the path stored here. When nothing matches, the earlier
// path stays.
bool CQTKHostControllerSwitch::FindController()
{
    return WalkNamed(GUID_DEVINTERFACE_USB_HOST_CONTROLLER, [this](const CString& name, const CString& path) {
        if (name != kControllerName) return false;
        m_devicePath = path.Left(static_cast<int>(kPathRoom));
        return true;
    });
}

bool CQTKHostControllerSwitch::IsPhonePortPresent()
{
    return WalkNamed(GUID_DEVINTERFACE_COMPORT,
                     [](const CString& name, const CString&) { return name.Find(kPhonePortName) >= 0; });
}

// Share mode 0 asks for exclusive use of the controller. An earlier handle is let go only after
// the new open has been tried, so call Close before opening again.
bool CQTKHostControllerSwitch::Open()
{
    m_handle.reset(
        Api().CreateFileA(m_devicePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    return static_cast<bool>(m_handle);
}

// release gives up ownership before the handle is closed, so the destructor cannot close it a
// second time. Closing when nothing is open counts as success.
bool CQTKHostControllerSwitch::Close()
{
    if (!m_handle) return true;
    return Api().CloseHandle(m_handle.release()) != FALSE;
}

// The same block is input and output, so the caller's values may be overwritten by the answer.
// Without an open handle nothing is sent and the result is false.
bool CQTKHostControllerSwitch::SendCommand(Block& block)
{
    DWORD returned = 0;
    return m_handle && Api().DeviceIoControl(m_handle.get(), IOCTL_HC_PHONE_COMMAND, &block, sizeof(block), &block,
                                             sizeof(block), &returned, nullptr);
}

// Needs a handle from Open. A phone in its normal mode is first told to leave it, and the two
// closing commands go out once its port is gone. The results of the commands are not looked at, so
// true means the sequence ran to its end, not that the phone has confirmed it.
bool CQTKHostControllerSwitch::SwitchToRecovery()
{
    const CQTKSwitchTimings timings = CQTKUSBConfigMgr::Timings();
    // Without the port the phone is not in its normal mode, so the start command and the wait are
    // skipped.
    if (IsPhonePortPresent()) {
        Block start{{128, 2, 10000}};
        SendCommand(start);
        // Polled, with a pause between looks: the phone needs seconds to drop its port.
        const DWORD begin = GetTickCount();
        while (IsPhonePortPresent()) {
            // The unsigned difference stays right when the tick count wraps after about 49.7 days:
            // from 0xFFFFFFF0 to 0x10 it gives 32 ms.
            if (GetTickCount() - begin >= timings.recoveryPortWaitMs) return false;
            Sleep(timings.recoveryPollMs);
        }
    }
    Block first{{192, 0, 128}};
    SendCommand(first);
    Sleep(timings.recoveryPauseMs);
    // A fresh block, because the answer to the first command may have changed the values in that
    // one.
    Block second{{192, 0, 64}};
    SendCommand(second);
    return true;
}
