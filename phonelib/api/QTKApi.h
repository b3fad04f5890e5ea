// The phone library's flat public interface. Every entry point answers a result code: an exception
// thrown inside one is logged in the core log and answered with QTK_ERR_FAILED, never passed on.
#pragma once

#include "phonelib/api/QTKCoreLogging.h"
#include "phonelib/api/QTKTypes.h"
#include "phonelib/api/QTKUSBDeviceDescriptor.h"

#include <cstdint>

// One detection callback pair; called as callback(context, device record).
using QTKDetectionCallback = void(__stdcall*)(void* context, void* deviceRecord);
struct CallbackParam {
    void* context;
    QTKDetectionCallback callback;
};

enum QTKInitFlags : std::uint32_t {
    QTK_INIT_SCAN_USB = 0x01,
    QTK_INIT_NOTIFY_WINDOW = 0x02,
    QTK_INIT_SOCKETS = 0x04,
    QTK_INIT_SCAN_BLAN = 0x08,
    QTK_INIT_NO_THREAD = 0x10,
};

enum QTKInitMode : std::int32_t {
    QTK_INITMODE_NORMAL = 0,
    QTK_INITMODE_APPROVE = 1,
    QTK_INITMODE_DETECTION = 2,
};

enum QTKDeviceIdMode : std::int32_t {
    QTK_DEVICEID_CONFIG_FILE = 0x02,
    QTK_DEVICEID_FROM_NOTIFICATION = 0x10,
    QTK_DEVICEID_BY_TID = 0x20,
};

constexpr std::uint32_t QTK_INITOPT_REGISTER_WINDOW = 0x02;

struct QTKInitParams {
    std::uint32_t flags = 0;
    HWND notificationWindow = nullptr;
    std::uint32_t options = 0;
    std::int32_t defaultSwitchMode = 0x10000000;
    wchar_t iniFolder[32767] = {};
    std::int32_t tcmdOption = 8;
    std::int32_t initMode = QTK_INITMODE_NORMAL;
    CallbackParam detectionCallback = {nullptr, nullptr};
    std::int32_t deviceIdMode = QTK_DEVICEID_BY_TID;
};

extern "C" {
// Start and stop.
QTKResultCode QTKInitSetupParams(const CString& section, const CString& key, const CString& value,
                                 const CString& iniFolder);
QTKResultCode QTKInitializeAndRegisterEx(QTKInitParams* params);
QTKResultCode QTKInitDefault();
QTKResultCode QTKInitWithFlags(std::uint32_t flags, std::uint32_t ignored, std::int32_t defaultSwitchMode);
QTKResultCode QTKInitWithWindow(std::uint32_t flags, HWND window, std::uint32_t options,
                                std::int32_t defaultSwitchMode);
// Waits up to Thread_Terminate_Wait (section Configuration of the module folder's QTK.ini, 15000 ms by
// default) for each of the library's threads, ending one that outlasts it, and as long again for the
// callers inside the library, among them a detection callback that is running: the application's code
// is never ended. When a caller is still inside at the bound the answer is QTK_ERR_FAILED and nothing is
// freed: the library stays stopped (its calls answer 123, no callback starts), and the next
// QTKUninitialize or QTKInitializeAndRegisterEx finishes the stop once the callers have left (a start
// answers QTK_ERR_FAILED while one is still inside).
QTKResultCode QTKUninitialize();

// Windows and logging.
QTKResultCode QTKRegisterForNotifications(HWND window);
QTKResultCode QTKUnregisterForNotifications(HWND window);
// The core log's lines reach the window in the order they were logged, each sent by a thread that
// holds none of the library's locks, so the window's thread may call the library from its handler.
// Lines still waiting for a window go to the one set now; with none (NULL), and when a start clears the
// window or the stop ends the log, they are written to the log file with the count of those the window
// was too slow to take, before the call returns. A line whose send has begun still reaches the old window.
QTKResultCode QTKSetLoggerHandle(HWND window);
QTKResultCode QTKSetCoreLogging(const QTKCoreLoggingParams* params);
}

extern "C" {
// Commands and the supervisor.
QTKResultCode QTKSendCommand(std::uint32_t deviceId, QTKHandle handle, const char* command, const BYTE* data,
                             int dataLength, BYTE* response, int* responseLength, std::uint32_t ignored,
                             std::uint32_t timeoutSeconds);
QTKResultCode QTKSendCommandEx(std::uint32_t deviceId, QTKHandle handle, const char* command, const BYTE* data,
                               int dataLength, BYTE* response, int* responseLength, std::uint32_t ignored,
                               std::uint32_t timeoutSeconds);
QTKResultCode QTKSendCommandByOpcode(std::uint32_t deviceId, QTKHandle handle, int opcode, const BYTE* data,
                                     int dataLength, BYTE* response, int* responseLength, std::uint32_t ignored,
                                     std::uint32_t timeoutSeconds);
QTKResultCode QTKSendCommandByOpcodeEx(std::uint32_t deviceId, QTKHandle handle, int opcode, const BYTE* data,
                                       int dataLength, BYTE* response, int* responseLength, std::uint32_t ignored,
                                       std::uint32_t timeoutSeconds);
QTKResultCode QTKSendRawCommand(std::uint32_t deviceId, QTKHandle handle, const BYTE* data, int dataLength,
                                BYTE* response, int* responseLength, std::uint32_t ignored, std::uint32_t timeoutMs);
QTKResultCode QTKSendRawCommandEx(std::uint32_t deviceId, QTKHandle handle, const BYTE* data, int dataLength,
                                  BYTE* response, int* responseLength, std::uint32_t ignored, std::uint32_t timeoutMs);
QTKResultCode QTKGetTCITableName(std::uint32_t deviceId, CString* name);
QTKResultCode QTKGetTCIProtocol(std::uint32_t deviceId, int* protocol);
QTKResultCode QTKRefreshConnections();

// Raw reads and writes (no log lines).
QTKResultCode QTKReadData(std::uint32_t deviceId, QTKHandle handle, int channel, BYTE* buffer, DWORD* length,
                          DWORD timeoutMs);
QTKResultCode QTKReadDataEx(std::uint32_t deviceId, QTKHandle handle, int channel, BYTE* buffer, DWORD* length,
                            DWORD timeoutMs, int extra);
QTKResultCode QTKWriteData(std::uint32_t deviceId, QTKHandle handle, int channel, const BYTE* data, DWORD* length,
                           DWORD timeoutMs);
}

// What QTKGetInterfaceMapping translates: a type to its name or a name to its type.
struct QTKInterfaceMapping {
    QTKInterfaceType type;
    CString name;
};

extern "C" {
// Device changes the caller reports.
QTKResultCode QTKNotifyOnDeviceChange(const QTKNotifyStruct* notify);

// Devices.
QTKResultCode QTKGetDeviceList(CArray<QTKDeviceId>* ids);
QTKResultCode QTKGetDeviceIDFromHubandPort(CString hubName, std::uint8_t port, QTKDeviceId* deviceId);
// info receives two values: the session type and the connection kind.
QTKResultCode QTKGetDevConnectivityInfo(const QTKDeviceId* deviceId, std::uint32_t* info);
QTKResultCode QTKSetSwitchMode(std::int32_t mode, std::uint32_t deviceId);
QTKResultCode QTKReleaseDevice(std::uint32_t deviceId);
QTKResultCode QTKOpenDevice(std::uint32_t deviceId);
QTKResultCode QTKSuspendScanningDevice(std::uint32_t deviceId);
QTKResultCode QTKResumeScanningDevice(std::uint32_t deviceId, DWORD a, DWORD b);
QTKResultCode QTKWaitforDevice(std::uint32_t deviceId, DWORD a, DWORD b);
QTKResultCode QTKProcessDevice(std::uint32_t deviceId, const QTKNotifyStruct* notify, DWORD timeoutMs);
QTKResultCode QTKIgnoreDevice(std::uint32_t deviceId, const QTKNotifyStruct* notify, DWORD timeoutMs);
QTKResultCode QTKEnableBlankFlashTIROM(std::uint8_t enable);
QTKResultCode QTKSwitchToRecoveryMode();
// With a target interface, waits after the switch until the phone brings it under the device id: 0. The
// phone may stay off the bus for any time within InterfaceTimeout (section Configuration, 90000 ms by
// default); past it, 177. The wait ends at once with 7 when the library stops, when the device id goes to
// another phone (told by its USB serial number, or by its port when either has none) or when the phone
// comes back under another id; no other caller, phone or call waits for it.
QTKResultCode QTKSwitchUSBConfig(std::uint32_t deviceId, int target, CString switchInterface, CString targetInterface);

// Interfaces.
// An interface that the phone's configuration lacks is reached by switching it, with the wait of
// QTKSwitchUSBConfig; the handle is that of the phone's new configuration.
QTKResultCode QTKGetInterfaceHandle(std::uint32_t deviceId, CString name, QTKHandle* handle);
QTKResultCode QTKFindInterfaceHandle(std::uint32_t deviceId, CString name, QTKHandle* handle);
QTKResultCode QTKReleaseInterfaceHandle(std::uint32_t deviceId, const CString* name);
QTKResultCode QTKGetAllInterface(std::uint32_t deviceId, QTKHandle* handles, CString* names, int* count);
QTKResultCode QTKFindFlashInterface(std::uint32_t deviceId, QTKHandle* handles, CString* names, int* count);
QTKResultCode QTKGetFlashInterface(std::uint32_t deviceId, QTKHandle* handles, CString* names, int* count);
QTKResultCode QTKGetNumberofEndpoints(std::uint32_t deviceId, CString name, std::uint32_t* count);
QTKResultCode QTKGetInterfaceNumber(std::uint32_t deviceId, CString name, std::uint32_t* number);
QTKResultCode QTKGetInterfaceDescriptorValue(std::uint32_t deviceId, QTKHandle handle, int selector, BYTE* value);
QTKResultCode QTKGetInterfaceMapping(QTKInterfaceMapping* mapping, std::uint8_t toName, std::uint32_t deviceId);
QTKResultCode QTKGetComPortName(std::uint32_t deviceId, CString* port, CString name);

// Descriptors.
QTKResultCode QTKGetUSBDeviceDescriptor(std::uint32_t deviceId, QTKUSBDeviceDescriptor* descriptor);
QTKResultCode QTKGetStringDescriptor(std::uint32_t deviceId, std::uint32_t ignored, int selector, std::uint8_t flag,
                                     CString* text);
QTKResultCode QTKGetUSBProductID(std::uint32_t deviceId, std::uint16_t* productId);
QTKResultCode QTKGetProductStringDescriptor(std::uint32_t deviceId, CString* text);
QTKResultCode QTKGetProductStringDescriptorChar(std::uint32_t deviceId, char* buffer, int* length);

// Network (BLAN) devices.
QTKResultCode QTKGetBLANDeviceIPAddress(std::uint32_t deviceId, CString* address);
QTKResultCode QTKGetBLANDevicePortNumber(std::uint32_t deviceId, CString service, int* port);
// The port statuses of a device's services (0xFFFF before initialisation: of every device to come).
QTKResultCode QTKSetBLANPortStaus(std::uint32_t deviceId, const QTKBLANPortStatusList* statuses);

// Detection callbacks; they need no session manager. The callbacks run on a thread of the library's,
// one record at a time, with no lock of the library held.
QTKResultCode QTKDetectionRegisterCallback(void* context, QTKDetectionCallback callback);
// No call of the pair starts once it is off the list, and the answer waits for a call of it that runs
// on another thread (taking the messages sent to the calling thread's windows, so a callback may log to
// them), up to Thread_Terminate_Wait (see QTKUninitialize); from inside a callback it does not wait for
// that callback itself, and in the log window's handler of a line that another thread sends and waits
// for (a callback's line) it waits for none. 0: removed, and nothing of the pair runs any more (the
// context may be freed); 162: the pair was neither registered nor running; 63 (QTK_ERR_TIMEOUT):
// removed, but its call still ran at the bound, or was not waited for: keep the context until a later
// unregistration of the pair answers 0 or 162, or a stop answers 0.
QTKResultCode QTKDetectionUnRegisterCallback(void* context, QTKDetectionCallback callback);
}
