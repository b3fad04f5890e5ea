// The supervisor: owns the test-command launcher, routes commands and keeps the library's threads.
#pragma once

#include "phonelib/core/QTKRecords.h"
#include "platform/win/UniqueHandle.h"

#include <atomic>
#include <list>
#include <memory>

class CQTKTCILauncher;
struct QTKInitParams;

class CQTKSupervisor {
public:
    // 0 when it exists already; otherwise creates it with its launcher and reads Thread_Terminate_Wait
    // (118 when the module folder is unknown; the supervisor is still created).
    static QTKResultCode Create();
    static CQTKSupervisor* GetInstance();
    // Deletes the launcher and the supervisor; 0.
    static QTKResultCode UnInitialize();

    // 0, or 54 without a launcher.
    QTKResultCode QTKConfigure(const QTKInitParams& params);
    CQTKTCILauncher* GetTCILauncher() const { return m_launcher.get(); }

    // Routes a test command by the type of the interface it is sent on: QC interfaces (type 21) to the
    // DIAG path, all others to the launcher. 7 when the device, its handle or the launcher is missing.
    QTKResultCode SendCommand(QTKDeviceId deviceId, QTKHandle handle, const char* command, const BYTE* data,
                              int dataLength, BYTE* response, int* responseLength, std::uint32_t timeout,
                              std::uint8_t notify);
    // As SendCommand with 54 for a missing device, handle or launcher; the timeout is in milliseconds.
    QTKResultCode SendRawCommand(QTKDeviceId deviceId, QTKHandle handle, const BYTE* data, int dataLength,
                                 BYTE* response, int* responseLength, std::uint32_t timeoutMs, std::uint8_t notify);
    // The launcher's answer, or 54 without a launcher.
    QTKResultCode GetTCITableName(QTKDeviceId deviceId, CString& name);
    // 4 for a null out pointer, 54 without a launcher, else the launcher's answer.
    QTKResultCode GetTCIProtocol(QTKDeviceId deviceId, int* protocol);
    // 125 when the library runs without its own threads (init flag bit 4); else asks the library's
    // windows to refresh their device list.
    QTKResultCode RefreshConnections();
    // Posts WM_REFRESH_DEVICE_LIST (0, device id) to the library's own windows; 0 posted, 1 not.
    QTKResultCode SendRefreshDeviceList(QTKDeviceId deviceId);

    // Registers the calling thread; false once thread termination has begun, when the thread must end
    // at once (it is not waited for). Without a supervisor the thread runs unregistered (true).
    static bool OnThreadEntrance(QTKThreadTerminateCallback callback);
    static void OnThreadExit();
    // True on a thread between its OnThreadEntrance and its OnThreadExit: one of the library's own, on
    // which only the library's code runs.
    static bool IsLibraryThread();
    // Calls each thread's callback in registration order, waits up to the terminate wait (taking the
    // messages sent to the calling thread's windows meanwhile), then terminates it with exit code 87.
    // No thread that runs the application's code registers here (a detection pass counts as a caller
    // inside the library instead, which is never ended). 122 when no supervisor exists.
    static QTKResultCode RequestQTKThreadTerminate();

    DWORD GetTerminateWait() const { return m_terminateWait; }
    // The supervisor's terminate wait read under its lock, or the default without a supervisor.
    static constexpr DWORD kDefaultTerminateWaitMs = 15000;
    static DWORD GetTerminateWaitMs();

    virtual ~CQTKSupervisor();

private:
    struct ThreadEntry {
        QTKThreadRecord record;
        // A duplicate of the thread's own handle: a bare id can be reused by an unrelated thread.
        UniqueHandle thread;
    };

    CQTKSupervisor();
    // The interface type of the device's record of that handle; false when the device or the handle
    // is unknown.
    static bool FindInterfaceType(QTKDeviceId deviceId, QTKHandle handle, QTKInterfaceType& type);

    std::unique_ptr<CQTKTCILauncher> m_launcher;
    bool m_initialized = false;
    std::atomic<bool> m_terminating{false};
    std::list<ThreadEntry> m_threads;
    DWORD m_terminateWait = kDefaultTerminateWaitMs;
};
