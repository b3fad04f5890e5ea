// The device seam: every Plug-and-Play enumeration, device/hub I/O and device-notification call of
// the programs goes through IDeviceApi, so one code path runs over real Windows devices or over the
// simulated device tree (platform/simdevice).
//
// Contract common to every slot:
// - Each slot has the signature and the result convention of the Win32 call it is named after; on
//   failure it leaves the Win32 error (GetLastError) that the real call would leave.
// - Slots are thread-safe and may be called from any thread. Slots that stand for blocking calls
//   (DeviceIoControl, ReadFile, WriteFile without an OVERLAPPED, GetOverlappedResult with bWait)
//   may block as the real call does; every other slot returns at once.
// - Handles returned by a backend are closed through the same backend (CloseHandle,
//   SetupDiDestroyDeviceInfoList, RegCloseKey for SetupDiOpenDevRegKey's key). The simulated backend
//   hands out real Win32 objects for what callers use with plain Win32: the hEvent of an OVERLAPPED
//   is the caller's own event and is set on completion, SetupDiOpenDevRegKey returns a real registry
//   key, and device arrivals and removals are real WM_DEVICECHANGE messages with real
//   DEV_BROADCAST_* records, sent to windows registered through RegisterDeviceNotificationA.
// - CloseHandle on a handle that no backend opened forwards to the real CloseHandle, so callers may
//   close any handle through the seam.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>
#include <setupapi.h>
#include <iphlpapi.h>
#include <dbt.h>

#include "platform/win/UniqueHandle.h"

namespace platform::device {

class IDeviceApi {
public:
    virtual ~IDeviceApi() = default;

    // --- SetupAPI ---------------------------------------------------------------------------
    virtual HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent, DWORD flags) = 0;
    virtual HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, HWND parent) = 0;
    virtual BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) = 0;
    virtual BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA info) = 0;
    virtual BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA info, const GUID* interfaceClass,
                                             DWORD index, PSP_DEVICE_INTERFACE_DATA data) = 0;
    virtual BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                                  PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                                  PDWORD requiredSize, PSP_DEVINFO_DATA info) = 0;
    virtual BOOL SetupDiOpenDeviceInterfaceA(HDEVINFO set, PCSTR devicePath, DWORD openFlags,
                                             PSP_DEVICE_INTERFACE_DATA data) = 0;
    virtual BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO set, PSP_DEVINFO_DATA info, PSTR id, DWORD idSize,
                                             PDWORD requiredSize) = 0;
    virtual BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO set, PSP_DEVINFO_DATA info, DWORD property, PDWORD regType,
                                                   PBYTE buffer, DWORD bufferSize, PDWORD requiredSize) = 0;
    // Returns a real registry key (INVALID_HANDLE_VALUE on failure); close it with RegCloseKey.
    virtual HKEY SetupDiOpenDevRegKey(HDEVINFO set, PSP_DEVINFO_DATA info, DWORD scope, DWORD hwProfile, DWORD keyType,
                                      REGSAM access) = 0;

    // --- Configuration manager (results are CONFIGRET) -----------------------------------------
    virtual CONFIGRET CM_Locate_DevNodeA(PDEVINST devInst, DEVINSTID_A deviceId, ULONG flags) = 0;
    virtual CONFIGRET CM_Get_Parent(PDEVINST parent, DEVINST devInst, ULONG flags) = 0;
    virtual CONFIGRET CM_Get_Child(PDEVINST child, DEVINST devInst, ULONG flags) = 0;
    virtual CONFIGRET CM_Get_Sibling(PDEVINST sibling, DEVINST devInst, ULONG flags) = 0;
    virtual CONFIGRET CM_Get_Device_IDA(DEVINST devInst, PSTR buffer, ULONG bufferLen, ULONG flags) = 0;
    virtual CONFIGRET CM_Get_DevNode_Status(PULONG status, PULONG problem, DEVINST devInst, ULONG flags) = 0;
    virtual CONFIGRET CM_Get_DevNode_Registry_PropertyA(DEVINST devInst, ULONG property, PULONG regType, PVOID buffer,
                                                        PULONG length, ULONG flags) = 0;

    // --- Device and hub I/O ---------------------------------------------------------------------
    virtual HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
                               DWORD flags, HANDLE templ) = 0;
    virtual BOOL DeviceIoControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                 LPDWORD returned, LPOVERLAPPED ov) = 0;
    virtual BOOL ReadFile(HANDLE h, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED ov) = 0;
    virtual BOOL WriteFile(HANDLE h, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED ov) = 0;
    virtual BOOL GetOverlappedResult(HANDLE h, LPOVERLAPPED ov, LPDWORD transferred, BOOL wait) = 0;
    virtual BOOL CancelIo(HANDLE h) = 0;
    virtual BOOL CloseHandle(HANDLE h) = 0;

    // --- Device notifications -------------------------------------------------------------------
    virtual HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags) = 0;
    virtual BOOL UnregisterDeviceNotification(HDEVNOTIFY handle) = 0;

    // --- Network adapters -----------------------------------------------------------------------
    // The IP helper call: ERROR_BUFFER_OVERFLOW with *size the room needed, ERROR_NO_DATA without
    // adapters. Every pointer of the list (Next, IP address lists) points into the caller's buffer.
    virtual ULONG GetAdaptersInfo(PIP_ADAPTER_INFO info, PULONG size) = 0;

    // --- Registry -------------------------------------------------------------------------------
    // RegOpenKeyExA's result code; *result is a real registry key that the caller reads with the
    // plain registry calls and closes with RegCloseKey. The simulated backend answers keys under
    // HKEY_LOCAL_MACHINE from its scenario (network-adapter and driver-service keys, the test-command
    // error log's folder) and forwards the other roots.
    virtual LSTATUS RegOpenKeyExA(HKEY root, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result) = 0;
};

// The backend in use. Chosen once, at first use: the simulated device tree when the environment
// variable HALVANE_DEVICE_SCENARIO names a scenario file, the real Windows calls otherwise.
IDeviceApi& Api();

// Replaces the backend (tests); nullptr returns to the choice above. The caller keeps ownership and
// keeps the backend alive while it is installed.
void SetApi(IDeviceApi* api);

// The real Windows backend.
IDeviceApi& Win32Api();

// Owners for what the backend in use hands out: closed through Api(), so a simulated handle is
// released in the simulation, not only as the kernel object behind it.
struct DeviceHandleTraits {
    static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
    static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HANDLE h) { Api().CloseHandle(h); }
};
struct DevInfoListTraits {
    static HDEVINFO Invalid() { return INVALID_HANDLE_VALUE; }
    static bool IsValid(HDEVINFO h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void Close(HDEVINFO h) { Api().SetupDiDestroyDeviceInfoList(h); }
};
using UniqueDeviceHandle = UniqueResource<HANDLE, DeviceHandleTraits>;
using UniqueDevInfoList = UniqueResource<HDEVINFO, DevInfoListTraits>;

}  // namespace platform::device
