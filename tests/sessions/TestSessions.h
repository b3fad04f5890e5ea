// Test sessions: a CQTKSession that holds records with real kernel handles, reports its reads, and
// notices when it is destroyed while a test thread still marks it as in use.
#pragma once

#include "phonelib/commands/QTKDiagSupervisor.h"
#include "phonelib/core/QTKInterfaceNames.h"
#include "phonelib/sessions/QTKSession.h"

#include <atomic>
#include <mutex>
#include <vector>

namespace testsessions {

struct Counters {
    std::atomic<int> destroyed{0};
    std::atomic<int> destroyedInUse{0};
};
Counters& Stats();

class TestSession : public CQTKSession {
public:
    explicit TestSession(QTKDeviceId id, QTKSessionType type = QTK_SESSION_USB,
                         QTKConnectionKind kind = QTK_CONNECTION_USB, const char* tid = "0.1")
    {
        SetDeviceId(id);
        SetSessionType(type);
        SetConnectionKind(kind);
        SetTID(tid);
    }
    ~TestSession() override
    {
        if (users.load() != 0) ++Stats().destroyedInUse;
        ++Stats().destroyed;
        if (destroyedFlag) *destroyedFlag = true;
        RemoveAllInterfaces();
    }

    // A record of the name's type whose handle is a fresh event; returns the handle.
    QTKHandle Add(const CString& link, const CString& name, QTKInterfaceType type = -1)
    {
        CQTKInterfaceInfo info(link, name, reinterpret_cast<QTKHandle>(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
                               type >= 0 ? type : QTKInterfaceNameToType(name));
        AppendInterface(info);
        return info.m_handle;
    }
    void AddRecord(const CQTKInterfaceInfo& info) { AppendInterface(info); }
    void MarkUninitialized() { m_initialized = 0; }

    bool RemoveAllInterfaces() override
    {
        CQTKSingleLock lock(m_interfaceLock);
        for (const CQTKInterfaceInfo& info : m_interfaces) CloseRecordHandle(info.m_handle);
        m_interfaces.RemoveAll();
        return true;
    }
    QTKResultCode ReadData(QTKHandle handle, int, BYTE*, DWORD& length, DWORD, int) override
    {
        lastReadHandle = handle;
        length = 1;
        return 0;
    }

    std::atomic<int> users{0};
    std::atomic<QTKHandle> lastReadHandle{QTK_INVALID_HANDLE};
    bool* destroyedFlag = nullptr;
};

// A session whose read waits (bounded, 8 s) until the test lets it go, then answers readResult.
class BlockingReadSession : public TestSession {
public:
    using TestSession::TestSession;
    QTKResultCode ReadData(QTKHandle, int, BYTE*, DWORD& length, DWORD, int) override
    {
        ++users;
        entered.SetEvent();
        release.Lock(8000);
        length = 0;
        --users;
        return readResult;
    }
    QTKResultCode readResult = 64;
    CEvent entered{false, true};
    CEvent release{false, true};
};

// Records what reaches the DIAG path; installed for the life of the object.
class FakeDiag : public CQTKDiagSupervisor {
public:
    struct Call {
        QTKDeviceId deviceId;
        QTKHandle handle;
        CString command;
        int length;
        bool raw;
    };
    FakeDiag() { SetInstance(this); }
    ~FakeDiag() override { SetInstance(nullptr); }
    QTKResultCode SendCommand(QTKDeviceId id, QTKHandle h, const char* command, const BYTE*, int length, BYTE*,
                              int*) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        calls.push_back({id, h, command ? command : "", length, false});
        return answer;
    }
    QTKResultCode SendRawCommand(QTKDeviceId id, QTKHandle h, const BYTE*, int length, BYTE*, int*) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        calls.push_back({id, h, "", length, true});
        return answer;
    }
    QTKResultCode RemoveDevice(QTKDeviceId id) override
    {
        std::lock_guard<std::mutex> g(m_lock);
        removed.push_back(id);
        return 0;
    }

    QTKResultCode answer = 0;
    std::vector<Call> calls;
    std::vector<QTKDeviceId> removed;

private:
    std::mutex m_lock;
};

inline bool HandleIsOpen(QTKHandle h)
{
    DWORD flags = 0;
    return GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags) != FALSE;
}

}  // namespace testsessions
