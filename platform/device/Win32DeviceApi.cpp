// The real Windows backend of the device seam: each slot forwards to its Win32 call.
#include "platform/device/DeviceApi.h"

namespace platform::device {
namespace {

// Passes each device call straight to the Windows function of the same name, with the same
// arguments in the same order. The class keeps no state, so Win32Api() can give one instance to
// callers on different threads. Nothing runs between a Windows call and the return, so the result
// and GetLastError reach the caller as Windows left them; a step added in between, such as
// logging, could overwrite the error.
class Win32DeviceApi final : public IDeviceApi {
public:
    HDEVINFO SetupDiGetClassDevsA(const GUID* g, PCSTR e, HWND p, DWORD f) override
    {
        // The leading :: picks the global function. Without it the name would find this member
        // first, and the slot would call itself until the stack ran out. The same holds for the
        // other slots.
        return ::SetupDiGetClassDevsA(g, e, p, f);
    }
    HDEVINFO SetupDiCreateDeviceInfoList(const GUID* g, HWND p) override { return ::SetupDiCreateDeviceInfoList(g, p); }
    BOOL SetupDiDestroyDeviceInfoList(HDEVINFO s) override { return ::SetupDiDestroyDeviceInfoList(s); }
    BOOL SetupDiEnumDeviceInfo(HDEVINFO s, DWORD i, PSP_DEVINFO_DATA d) override
    {
        return ::SetupDiEnumDeviceInfo(s, i, d);
    }
    BOOL SetupDiEnumDeviceInterfaces(HDEVINFO s, PSP_DEVINFO_DATA d, const GUID* g, DWORD i,
                                     PSP_DEVICE_INTERFACE_DATA o) override
    {
        return ::SetupDiEnumDeviceInterfaces(s, d, g, i, o);
    }
    BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO s, PSP_DEVICE_INTERFACE_DATA d, PSP_DEVICE_INTERFACE_DETAIL_DATA_A o,
                                          DWORD n, PDWORD r, PSP_DEVINFO_DATA i) override
    {
        // Callers usually come here twice: a call without a buffer fails with
        // ERROR_INSUFFICIENT_BUFFER but sets *r, and the second passes a buffer of that size. Both
        // the failure and *r must therefore get through unchanged.
        return ::SetupDiGetDeviceInterfaceDetailA(s, d, o, n, r, i);
    }
    BOOL SetupDiOpenDeviceInterfaceA(HDEVINFO s, PCSTR p, DWORD f, PSP_DEVICE_INTERFACE_DATA d) override
    {
        return ::SetupDiOpenDeviceInterfaceA(s, p, f, d);
    }
    BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO s, PSP_DEVINFO_DATA d, PSTR b, DWORD n, PDWORD r) override
    {
        return ::SetupDiGetDeviceInstanceIdA(s, d, b, n, r);
    }
    BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO s, PSP_DEVINFO_DATA d, DWORD p, PDWORD t, PBYTE b, DWORD n,
                                           PDWORD r) override
    {
        return ::SetupDiGetDeviceRegistryPropertyA(s, d, p, t, b, n, r);
    }
    HKEY SetupDiOpenDevRegKey(HDEVINFO s, PSP_DEVINFO_DATA d, DWORD sc, DWORD hp, DWORD kt, REGSAM a) override
    {
        return ::SetupDiOpenDevRegKey(s, d, sc, hp, kt, a);
    }

    CONFIGRET CM_Locate_DevNodeA(PDEVINST d, DEVINSTID_A id, ULONG f) override
    {
        return ::CM_Locate_DevNodeA(d, id, f);
    }
    CONFIGRET CM_Get_Parent(PDEVINST p, DEVINST d, ULONG f) override { return ::CM_Get_Parent(p, d, f); }
    CONFIGRET CM_Get_Child(PDEVINST c, DEVINST d, ULONG f) override { return ::CM_Get_Child(c, d, f); }
    CONFIGRET CM_Get_Sibling(PDEVINST s, DEVINST d, ULONG f) override { return ::CM_Get_Sibling(s, d, f); }
    CONFIGRET CM_Get_Device_IDA(DEVINST d, PSTR b, ULONG n, ULONG f) override
    {
        return ::CM_Get_Device_IDA(d, b, n, f);
    }
    CONFIGRET CM_Get_DevNode_Status(PULONG s, PULONG p, DEVINST d, ULONG f) override
    {
        return ::CM_Get_DevNode_Status(s, p, d, f);
    }
    CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST d, ULONG p, PULONG t, PVOID b, PULONG n, ULONG f) override
    {
        return ::CM_Get_DevNode_Registry_PropertyA(d, p, t, b, n, f);
    }

    HANDLE CreateFileA(LPCSTR p, DWORD a, DWORD s, LPSECURITY_ATTRIBUTES sa, DWORD d, DWORD f, HANDLE t) override
    {
        return ::CreateFileA(p, a, s, sa, d, f, t);
    }
    BOOL DeviceIoControl(HANDLE h, DWORD c, LPVOID i, DWORD in, LPVOID o, DWORD on, LPDWORD r, LPOVERLAPPED ov) override
    {
        // With an OVERLAPPED, FALSE plus ERROR_IO_PENDING means the request is under way, not
        // failed. The buffers and ov are the caller's own and must stay alive until it completes;
        // nothing is copied here.
        return ::DeviceIoControl(h, c, i, in, o, on, r, ov);
    }
    BOOL ReadFile(HANDLE h, LPVOID b, DWORD n, LPDWORD r, LPOVERLAPPED ov) override
    {
        return ::ReadFile(h, b, n, r, ov);
    }
    BOOL WriteFile(HANDLE h, LPCVOID b, DWORD n, LPDWORD w, LPOVERLAPPED ov) override
    {
        return ::WriteFile(h, b, n, w, ov);
    }
    BOOL GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD n, BOOL w) override
    {
        return ::GetOverlappedResult(h, ov, n, w);
    }
    // Windows cancels just the requests that the calling thread issued on h, so this must run on
    // the caller's thread and not be handed to another.
    BOOL CancelIo(HANDLE h) override { return ::CancelIo(h); }
    BOOL CloseHandle(HANDLE h) override { return ::CloseHandle(h); }

    HDEVNOTIFY RegisterDeviceNotificationA(HANDLE r, LPVOID f, DWORD fl) override
    {
        return ::RegisterDeviceNotificationA(r, f, fl);
    }
    BOOL UnregisterDeviceNotification(HDEVNOTIFY h) override { return ::UnregisterDeviceNotification(h); }

    ULONG GetAdaptersInfo(PIP_ADAPTER_INFO i, PULONG n) override { return ::GetAdaptersInfo(i, n); }
    LSTATUS RegOpenKeyExA(HKEY r, LPCSTR k, DWORD o, REGSAM a, PHKEY out) override
    {
        return ::RegOpenKeyExA(r, k, o, a, out);
    }
};

}  // namespace

IDeviceApi& Win32Api()
{
    // Built on the first call, under the language's thread-safe initialisation, so code that runs
    // during static start-up can use it too.
    static Win32DeviceApi api;
    return api;
}

}  // namespace platform::device
