// The supervisor: owns the test-command launcher, routes commands and keeps the library's threads.
#pragma once

#include "phonelib/core/QTKTypes.h"
#include "platform/win/UniqueHandle.h"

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

    // Registers / unregisters the calling thread.
    static void OnThreadEntrance(QTKThreadTerminateCallback callback);
    static void OnThreadExit();
    // Calls each thread's callback in registration order, waits up to the terminate wait, then
    // terminates it with exit code 87. 122 when no supervisor exists.
    static QTKResultCode RequestQTKThreadTerminate();

    DWORD GetTerminateWait() const { return m_terminateWait; }

    virtual ~CQTKSupervisor();

private:
    struct ThreadEntry {
        QTKThreadRecord record;
        // A duplicate of the thread's own handle: a bare id can be reused by an unrelated thread.
        UniqueHandle thread;
    };

    CQTKSupervisor();

    std::unique_ptr<CQTKTCILauncher> m_launcher;
    bool m_initialized = false;
    bool m_terminating = false;
    std::list<ThreadEntry> m_threads;
    DWORD m_terminateWait = 15000;
};
