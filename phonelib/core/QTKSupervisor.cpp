// Supervisor: singleton, launcher ownership, command routing and the registry of library threads.
#include "phonelib/core/QTKSupervisor.h"

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/commands/QTKDiagSupervisor.h"
#include "phonelib/commands/QTKTCILauncher.h"
#include "phonelib/core/QTKInterfaceClasses.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKMsgDispatcher.h"
#include "phonelib/core/QTKSentMessageWait.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/detect/QTKModuleFolder.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/core/QTKLock.h"

#include <cstdlib>
#include <new>

namespace {
CQTKCriticalSection g_instanceLock;
CQTKCriticalSection g_threadLock;
CQTKSupervisor* g_instance = nullptr;
thread_local bool t_libraryThread = false;
}  // namespace

CQTKSupervisor::CQTKSupervisor() : m_launcher(new (std::nothrow) CQTKTCILauncher()) {}

CQTKSupervisor::~CQTKSupervisor() = default;

QTKResultCode CQTKSupervisor::Create()
{
    CQTKSingleLock lock(g_instanceLock);
    if (g_instance) return QTK_OK;
    auto* sup = new (std::nothrow) CQTKSupervisor();
    if (!sup) return QTK_ERR_NO_MEMORY;
    QTKResultCode result = QTK_OK;
    CString folder = GetModuleFolder();
    if (folder.IsEmpty()) {
        result = QTK_ERR_INI_VALUE;
    } else {
        // Read straight from the module folder's QTK.ini, whatever folder the init record names.
        char text[13] = {};
        GetPrivateProfileStringA("Configuration", "Thread_Terminate_Wait", "15000", text, sizeof(text),
                                 folder + "QTK.ini");
        sup->m_terminateWait = static_cast<DWORD>(std::atoi(text));
    }
    sup->m_initialized = true;
    g_instance = sup;
    return result;
}

CQTKSupervisor* CQTKSupervisor::GetInstance()
{
    CQTKSingleLock lock(g_instanceLock);
    return g_instance;
}

QTKResultCode CQTKSupervisor::UnInitialize()
{
    CQTKSingleLock lock(g_instanceLock);
    if (g_instance && g_instance->m_initialized) {
        delete g_instance;
        g_instance = nullptr;
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKSupervisor::UnInitialize - OK");
    }
    return QTK_OK;
}

QTKResultCode CQTKSupervisor::QTKConfigure(const QTKInitParams& params)
{
    if (!m_launcher) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "CQTKSupervisor::QTKConfigure - TCILauncher not created");
        return QTK_ERR_NO_TCI_LAUNCHER;
    }
    m_launcher->SetTCMDOption(params.tcmdOption);
    return QTK_OK;
}

bool CQTKSupervisor::IsLibraryThread()
{
    return t_libraryThread;
}

bool CQTKSupervisor::OnThreadEntrance(QTKThreadTerminateCallback callback)
{
    t_libraryThread = true;
    const DWORD id = GetCurrentThreadId();
    ThreadEntry entry;
    entry.record.threadId = id;
    entry.record.terminate = callback;
    HANDLE self = nullptr;
    if (DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                        SYNCHRONIZE | THREAD_TERMINATE | THREAD_QUERY_INFORMATION, FALSE, 0))
        entry.thread.reset(self);
    enum class Outcome { NoSupervisor, Refused, NoHandle, Registered } outcome = Outcome::NoSupervisor;
    {
        // The instance lock keeps the supervisor alive for the registration. Nothing is logged under
        // these locks: a log window's handler may wait for a thread that stops the library.
        CQTKSingleLock instance(g_instanceLock);
        if (CQTKSupervisor* sup = g_instance) {
            CQTKSingleLock lock(g_threadLock);
            if (sup->m_terminating) {
                outcome = Outcome::Refused;
            } else if (!entry.thread) {
                outcome = Outcome::NoHandle;
            } else {
                sup->m_threads.push_back(std::move(entry));
                outcome = Outcome::Registered;
            }
        }
    }
    if (outcome == Outcome::Refused)
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_WARNING, QTK_LOGCAT_CORE,
               "CQTKSupervisor::OnThreadEntrance - %#010lx refused: the library's threads are stopping",
               static_cast<unsigned long>(id));
    else if (outcome == Outcome::NoHandle)
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKSupervisor::OnThreadEntrance - No memory");
    else if (outcome == Outcome::Registered)
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKSupervisor::OnThreadEntrance - %#010lx created",
               static_cast<unsigned long>(id));
    return outcome != Outcome::Refused;
}

void CQTKSupervisor::OnThreadExit()
{
    t_libraryThread = false;
    const DWORD id = GetCurrentThreadId();
    bool found = false;
    {
        CQTKSingleLock instance(g_instanceLock);
        CQTKSupervisor* sup = g_instance;
        if (!sup || sup->m_terminating) return;  // termination walks the threads itself
        CQTKSingleLock lock(g_threadLock);
        for (auto it = sup->m_threads.begin(); it != sup->m_threads.end(); ++it) {
            if (it->record.threadId == id) {
                sup->m_threads.erase(it);
                found = true;
                break;
            }
        }
    }
    if (found)
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKSupervisor::OnThreadExit - Thread id: %#lx",
               static_cast<unsigned long>(id));
}

DWORD CQTKSupervisor::GetTerminateWaitMs()
{
    CQTKSingleLock instance(g_instanceLock);
    return g_instance ? g_instance->m_terminateWait : kDefaultTerminateWaitMs;
}

QTKResultCode CQTKSupervisor::RequestQTKThreadTerminate()
{
    std::list<ThreadEntry> threads;
    DWORD wait = 0;
    {
        CQTKSingleLock instance(g_instanceLock);
        CQTKSupervisor* sup = g_instance;
        if (!sup || !sup->m_initialized) return QTK_ERR_SUPERVISOR_NOT_INITIALIZED;
        // From here on no thread registers, and the list is walked without any lock held.
        CQTKSingleLock lock(g_threadLock);
        sup->m_terminating = true;
        threads.swap(sup->m_threads);
        wait = sup->m_terminateWait;
    }
    for (ThreadEntry& entry : threads) {
        if (entry.record.terminate) entry.record.terminate();
        // The thread may be sending its last log lines to a window of the stopping thread.
        if (qtk::threads::WaitTakingSentMessages(entry.thread.get(), wait) == WAIT_TIMEOUT) {
            TerminateThread(entry.thread.get(), 87);
            QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_WARNING, QTK_LOGCAT_CORE,
                   "CQTKSupervisor::RequestQTKThreadTerminate - %#010lx wait timeout",
                   static_cast<unsigned long>(entry.record.threadId));
        } else {
            QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
                   "CQTKSupervisor::RequestQTKThreadTerminate - %#010lx terminated",
                   static_cast<unsigned long>(entry.record.threadId));
        }
    }
    return QTK_OK;
}

bool CQTKSupervisor::FindInterfaceType(QTKDeviceId deviceId, QTKHandle handle, QTKInterfaceType& type)
{
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    if (!mgr) return false;
    // The iterator keeps the session alive while its record is read.
    CQTKSessionListIterator it(mgr->GetSessionList());
    CQTKSession* session = it.FindByDeviceId(deviceId, true) ? it.GetSession() : nullptr;
    CQTKInterfaceInfo info;
    if (!session || session->GetInterfaceByHandle(handle, info) != 0) return false;
    type = info.m_interfaceType;
    return true;
}

QTKResultCode CQTKSupervisor::SendCommand(QTKDeviceId deviceId, QTKHandle handle, const char* command, const BYTE* data,
                                          int dataLength, BYTE* response, int* responseLength, std::uint32_t timeout,
                                          std::uint8_t notify)
{
    QTKInterfaceType type = QTK_INTF_UNDEFINED;
    if (!FindInterfaceType(deviceId, handle, type)) return QTK_ERR_DEVICE_NOT_FOUND;
    if (type == QTK_INTF_QC) {
        // The DIAG path takes its timeouts from its own table.
        CQTKDiagSupervisor* diag = CQTKDiagSupervisor::GetInstance();
        return diag ? diag->SendCommand(deviceId, handle, command, data, dataLength, response, responseLength)
                    : QTK_ERR_DEVICE_NOT_FOUND;
    }
    if (!m_launcher) return QTK_ERR_DEVICE_NOT_FOUND;
    return m_launcher->SendCommand(deviceId, handle, command, data, dataLength, response, responseLength, timeout,
                                   notify);
}

QTKResultCode CQTKSupervisor::SendRawCommand(QTKDeviceId deviceId, QTKHandle handle, const BYTE* data, int dataLength,
                                             BYTE* response, int* responseLength, std::uint32_t timeoutMs, std::uint8_t)
{
    QTKInterfaceType type = QTK_INTF_UNDEFINED;
    if (!FindInterfaceType(deviceId, handle, type)) return QTK_ERR_NO_TCI_LAUNCHER;
    if (type == QTK_INTF_QC) {
        CQTKDiagSupervisor* diag = CQTKDiagSupervisor::GetInstance();
        return diag ? diag->SendRawCommand(deviceId, handle, data, dataLength, response, responseLength)
                    : QTK_ERR_DEVICE_NOT_FOUND;
    }
    if (!m_launcher) return QTK_ERR_NO_TCI_LAUNCHER;
    return m_launcher->SendRawCommand(deviceId, handle, data, dataLength, response, responseLength, timeoutMs);
}

QTKResultCode CQTKSupervisor::GetTCITableName(QTKDeviceId deviceId, CString& name)
{
    return m_launcher ? m_launcher->GetTCITableName(deviceId, name) : QTK_ERR_NO_TCI_LAUNCHER;
}

QTKResultCode CQTKSupervisor::GetTCIProtocol(QTKDeviceId deviceId, int* protocol)
{
    if (!protocol) return QTK_ERR_INVALID_PARAMETER;
    return m_launcher ? m_launcher->GetTCIProtocol(deviceId, *protocol) : QTK_ERR_NO_TCI_LAUNCHER;
}

QTKResultCode CQTKSupervisor::RefreshConnections()
{
    CQTKSessionMgr* mgr = CQTKSessionMgr::GetInstance();
    std::uint32_t flags = mgr ? mgr->GetInitFlags() : 0;
    if (flags & QTK_INIT_NO_THREAD) return QTK_ERR_REFRESH_REFUSED;
    if (mgr && (flags & QTK_INIT_SCAN_USB)) mgr->ScanForDeviceInterface(qtk::GUID_R9V_DEVICE_INTERFACE, true);
    return SendRefreshDeviceList(0);
}

QTKResultCode CQTKSupervisor::SendRefreshDeviceList(QTKDeviceId deviceId)
{
    CQTKMsgDispatcher* dispatcher = CQTKMsgDispatcher::GetOrCreate();
    bool posted = dispatcher && dispatcher->PostNotification(WM_REFRESH_DEVICE_LIST, 0, deviceId, true);
    return posted ? QTK_OK : QTK_ERR_FAILED;
}
