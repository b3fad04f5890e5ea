// Simulated device backend: handles, notification registrations and broadcast delivery.
#include "platform/simdevice/SimDeviceApi.h"

#include <dbt.h>

#include <cstdio>
#include <cstring>

namespace platform::device::sim {

SimDeviceApi::SimDeviceApi() = default;

SimDeviceApi::~SimDeviceApi()
{
    for (auto& [h, set] : m_sets)
        ::CloseHandle(h);
    for (auto& [h, reg] : m_registrations)
        ::CloseHandle(h);
}

SimDeviceApi* SimDeviceApi::CreateProcessWide(const char* scenarioPath)
{
    auto* api = new SimDeviceApi();  // lives with the process: late callers may still use it
    if (!api->LoadScenario(scenarioPath))
        std::fprintf(stderr, "simulated devices: cannot read scenario %s; the tree is empty\n", scenarioPath);
    return api;
}

bool SimDeviceApi::LoadScenario(const char* path)
{
    DWORD attrs = GetFileAttributesA(path);
    return attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY);
}

HANDLE SimDeviceApi::NewToken()
{
    return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

void SimDeviceApi::Broadcast(WPARAM event, const DEV_BROADCAST_HDR* record)
{
    std::vector<HWND> targets;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        for (auto& [h, reg] : m_registrations) {
            if (reg.deviceType != record->dbch_devicetype)
                continue;
            if (record->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && !reg.allInterfaceClasses) {
                auto* di = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(record);
                if (!IsEqualGUID(di->dbcc_classguid, reg.interfaceClass))
                    continue;
            }
            targets.push_back(reg.window);
        }
    }
    // Sent outside the lock: the receiving window may call back into the seam.
    for (HWND w : targets) {
        DWORD_PTR result = 0;
        SendMessageTimeoutA(w, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record), SMTO_BLOCK, 5000, &result);
    }
}

HDEVINFO SimDeviceApi::SetupDiGetClassDevsA(const GUID*, PCSTR, HWND, DWORD)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    HANDLE h = NewToken();
    if (!h)
        return INVALID_HANDLE_VALUE;
    m_sets[h] = DevInfoSet{};
    return h;
}

HDEVINFO SimDeviceApi::SetupDiCreateDeviceInfoList(const GUID* classGuid, HWND parent)
{
    return SetupDiGetClassDevsA(classGuid, nullptr, parent, 0);
}

BOOL SimDeviceApi::SetupDiDestroyDeviceInfoList(HDEVINFO set)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    auto it = m_sets.find(set);
    if (it == m_sets.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ::CloseHandle(it->first);
    m_sets.erase(it);
    return TRUE;
}

BOOL SimDeviceApi::SetupDiEnumDeviceInfo(HDEVINFO, DWORD, PSP_DEVINFO_DATA)
{
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BOOL SimDeviceApi::SetupDiEnumDeviceInterfaces(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD,
                                               PSP_DEVICE_INTERFACE_DATA)
{
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
}

BOOL SimDeviceApi::SetupDiGetDeviceInterfaceDetailA(HDEVINFO, PSP_DEVICE_INTERFACE_DATA,
                                                    PSP_DEVICE_INTERFACE_DETAIL_DATA_A, DWORD, PDWORD,
                                                    PSP_DEVINFO_DATA)
{
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

BOOL SimDeviceApi::SetupDiOpenDeviceInterfaceA(HDEVINFO, PCSTR, DWORD, PSP_DEVICE_INTERFACE_DATA)
{
    SetLastError(ERROR_NO_SUCH_DEVICE_INTERFACE);
    return FALSE;
}

BOOL SimDeviceApi::SetupDiGetDeviceInstanceIdA(HDEVINFO, PSP_DEVINFO_DATA, PSTR, DWORD, PDWORD)
{
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
}

BOOL SimDeviceApi::SetupDiGetDeviceRegistryPropertyA(HDEVINFO, PSP_DEVINFO_DATA, DWORD, PDWORD, PBYTE, DWORD,
                                                     PDWORD)
{
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
}

HKEY SimDeviceApi::SetupDiOpenDevRegKey(HDEVINFO, PSP_DEVINFO_DATA, DWORD, DWORD, DWORD, REGSAM)
{
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
}

CONFIGRET SimDeviceApi::CM_Locate_DevNodeA(PDEVINST, DEVINSTID_A, ULONG)
{
    return CR_NO_SUCH_DEVNODE;
}

CONFIGRET SimDeviceApi::CM_Get_Parent(PDEVINST, DEVINST, ULONG)
{
    return CR_NO_SUCH_DEVNODE;
}

CONFIGRET SimDeviceApi::CM_Get_Child(PDEVINST, DEVINST, ULONG)
{
    return CR_NO_SUCH_DEVNODE;
}

CONFIGRET SimDeviceApi::CM_Get_Sibling(PDEVINST, DEVINST, ULONG)
{
    return CR_NO_SUCH_DEVNODE;
}

CONFIGRET SimDeviceApi::CM_Get_Device_IDA(DEVINST, PSTR, ULONG, ULONG)
{
    return CR_NO_SUCH_DEVNODE;
}

CONFIGRET SimDeviceApi::CM_Get_DevNode_Status(PULONG, PULONG, DEVINST, ULONG)
{
    return CR_NO_SUCH_DEVNODE;
}

CONFIGRET SimDeviceApi::CM_Get_DevNode_Registry_PropertyA(DEVINST, ULONG, PULONG, PVOID, PULONG, ULONG)
{
    return CR_NO_SUCH_DEVNODE;
}

HANDLE SimDeviceApi::CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa,
                                 DWORD disposition, DWORD flags, HANDLE templ)
{
    // Paths that are not simulated devices (files, COM ports mapped by Wine) are real.
    return ::CreateFileA(path, access, share, sa, disposition, flags, templ);
}

BOOL SimDeviceApi::DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                   LPDWORD returned, LPOVERLAPPED ov)
{
    return ::DeviceIoControl(h, code, in, inSize, out, outSize, returned, ov);
}

BOOL SimDeviceApi::ReadFile(HANDLE h, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED ov)
{
    return ::ReadFile(h, buffer, toRead, read, ov);
}

BOOL SimDeviceApi::WriteFile(HANDLE h, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov)
{
    return ::WriteFile(h, buffer, toWrite, written, ov);
}

BOOL SimDeviceApi::GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait)
{
    return ::GetOverlappedResult(h, ov, transferred, wait);
}

BOOL SimDeviceApi::CancelIo(HANDLE h)
{
    return ::CancelIo(h);
}

BOOL SimDeviceApi::CloseHandle(HANDLE h)
{
    return ::CloseHandle(h);
}

HDEVNOTIFY SimDeviceApi::RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags)
{
    auto* hdr = static_cast<const DEV_BROADCAST_HDR*>(filter);
    if (!hdr || (flags & DEVICE_NOTIFY_SERVICE_HANDLE) || !IsWindow(static_cast<HWND>(recipient))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Registration reg;
    reg.window = static_cast<HWND>(recipient);
    reg.deviceType = hdr->dbch_devicetype;
    if (reg.deviceType == DBT_DEVTYP_DEVICEINTERFACE) {
        reg.interfaceClass = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(hdr)->dbcc_classguid;
        reg.allInterfaceClasses = (flags & DEVICE_NOTIFY_ALL_INTERFACE_CLASSES) != 0;
    }
    std::lock_guard<std::recursive_mutex> g(m_lock);
    HANDLE token = NewToken();
    if (!token) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    m_registrations[token] = reg;
    return token;
}

BOOL SimDeviceApi::UnregisterDeviceNotification(HDEVNOTIFY handle)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    auto it = m_registrations.find(handle);
    if (it == m_registrations.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    ::CloseHandle(it->first);
    m_registrations.erase(it);
    return TRUE;
}

ULONG SimDeviceApi::GetAdaptersInfo(PIP_ADAPTER_INFO, PULONG)
{
    return ERROR_NO_DATA;
}

}  // namespace platform::device::sim
