// The simulated backend of the device seam: an in-process device tree that answers the SetupAPI,
// configuration-manager, hub/device I/O and notification slots as Windows would.
#pragma once

#include "platform/device/DeviceApi.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace platform::device::sim {

class SimDeviceApi : public IDeviceApi {
public:
    SimDeviceApi();
    ~SimDeviceApi() override;

    // The process-wide instance for HALVANE_DEVICE_SCENARIO; it lives until the process ends.
    // A scenario that cannot be read leaves an empty tree and says so on stderr.
    static SimDeviceApi* CreateProcessWide(const char* scenarioPath);

    // Loads a scenario file; false (tree unchanged) when it cannot be read.
    bool LoadScenario(const char* path);

    // Sends WM_DEVICECHANGE (wParam = event) with the record to every window registered for it,
    // synchronously, as Windows delivers device broadcasts.
    void Broadcast(WPARAM event, const DEV_BROADCAST_HDR* record);

    // IDeviceApi
    HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags) override;
    HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, HWND parent) override;
    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) override;
    BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info) override;
    BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* interfaceClass, DWORD index,
                                     PSP_DEVICE_INTERFACE_DATA data) override;
    BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                          PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                          PDWORD requiredSize, PSP_DEVINFO_DATA info) override;
    BOOL SetupDiOpenDeviceInterfaceA(HDEVINFO set, PCSTR devicePath, DWORD openFlags,
                                     PSP_DEVICE_INTERFACE_DATA data) override;
    BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, PSP_DEVINFO_DATA info, PSTR id, DWORD idSize,
                                     PDWORD requiredSize) override;
    BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA info, DWORD property, PDWORD regType,
                                           PBYTE buffer, DWORD bufferSize, PDWORD requiredSize) override;
    HKEY SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA info, DWORD scope, DWORD hwProfile, DWORD keyType,
                              REGSAM access) override;

    CONFIGRET CM_Locate_DevNodeA(PDEVINST devInst, DEVINSTID_A deviceId, ULONG flags) override;
    CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG flags) override;
    CONFIGRET CM_Get_Child(PDEVINST child, DEVINST devInst, ULONG flags) override;
    CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG flags) override;
    CONFIGRET CM_Get_Device_IDA(DEVINST devInst, PSTR buffer, ULONG bufferLen, ULONG flags) override;
    CONFIGRET CM_Get_DevNode_Status(PULONG status, PULONG problem, DEVINST devInst, ULONG flags) override;
    CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST devInst, ULONG property, PULONG regType, PVOID buffer,
                                                PULONG length, ULONG flags) override;

    HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                       DWORD flags, HANDLE templ) override;
    BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                         LPOVERLAPPED ov) override;
    BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED ov) override;
    BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov) override;
    BOOL GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait) override;
    BOOL CancelIo(HANDLE h) override;
    BOOL CloseHandle(HANDLE h) override;

    HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags) override;
    BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) override;

    ULONG GetAdaptersInfo(PIP_ADAPTER_INFO info, PULONG size) override;

private:
    struct Registration {
        HWND window = nullptr;
        DWORD deviceType = 0;       // DBT_DEVTYP_* of the filter
        GUID interfaceClass{};      // for DBT_DEVTYP_DEVICEINTERFACE filters
        bool allInterfaceClasses = false;
    };
    struct DevInfoSet {
        std::vector<DEVINST> nodes;  // members, in enumeration order
    };

    // Real kernel objects stand for simulated handles, so every handle value is unique and valid.
    HANDLE NewToken();

    std::recursive_mutex m_lock;
    std::map<HDEVINFO, DevInfoSet> m_sets;
    std::map<HDEVNOTIFY, Registration> m_registrations;
};

}  // namespace platform::device::sim
