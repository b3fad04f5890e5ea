// CDetectionMgr: the list of detection callbacks and the pass over it for each device record.
#include "phonelib/detect/DetectionMgr.h"

#include "phonelib/core/QTKCallGate.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSentMessageWait.h"
#include "platform/afx/AfxException.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

namespace {

// Guards the singleton's pointer only, for moments: never held across a callback.
CQTKCriticalSection& InstanceLock()
{
    static CQTKCriticalSection* lock = new CQTKCriticalSection;
    return *lock;
}

// Never destroyed: a pass may still run while the process runs its exit-time destructors.
std::shared_ptr<CDetectionMgr>& Instance()
{
    static auto* instance = new std::shared_ptr<CDetectionMgr>;
    return *instance;
}

constexpr UINT kExceptionMessageChars = 255;

bool Same(const CallbackParam& a, const CallbackParam& b)
{
    return a.callback == b.callback && a.context == b.context;
}

void Log(std::int32_t level, std::int32_t category, const char* text)
{
    QTKLog(QTK_NO_DEVICE_ID, level, category, "%s", text);
}

// The calling thread, for the unregistrations that wait for its calls; none when no handle can be had
// (a call of it that ends the thread is then waited for to the bound).
std::shared_ptr<UniqueHandle> ThisThread()
{
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0);
    return std::make_shared<UniqueHandle>(self);
}

bool Ended(const std::shared_ptr<UniqueHandle>& thread)
{
    return thread && *thread && WaitForSingleObject(thread->get(), 0) == WAIT_OBJECT_0;
}

}  // namespace

std::shared_ptr<CDetectionMgr> CDetectionMgr::Share()
{
    CQTKSingleLock hold(InstanceLock());
    std::shared_ptr<CDetectionMgr>& instance = Instance();
    if (!instance) {
        try {
            instance.reset(new (std::nothrow) CDetectionMgr());
        } catch (const std::bad_alloc&) {
            // The share's own record could not be made: no singleton.
        }
    }
    return instance;
}

CDetectionMgr* CDetectionMgr::GetInstance()
{
    return Share().get();
}

int CDetectionMgr::Release()
{
    std::shared_ptr<CDetectionMgr> released;
    {
        CQTKSingleLock hold(InstanceLock());
        released.swap(Instance());
    }
    return released ? 1 : 0;
}

CDetectionMgr::~CDetectionMgr()
{
    ClearCallbackList();
}

int CDetectionMgr::DetectionInitialize(const CallbackParam& pair)
{
    const std::shared_ptr<CDetectionMgr> mgr = Share();
    if (!mgr || mgr->m_initialized.exchange(true)) return 0;
    if (mgr->DetectionRegisterCallback(pair) == QTK_CALLBACK_ADDED) return 1;
    Log(QTK_LOG_ERROR, QTK_LOGCAT_DIAG, "CDetectionMgr::DetectionInitialize  Unable to register callback ");
    Release();
    return 0;
}

QTKResultCode CDetectionMgr::DetectionRegisterCallback(const CallbackParam& pair)
{
    CQTKSingleLock lock(m_listLock);
    if (FindCallback(pair)) return QTK_CALLBACK_PRESENT;
    if (!AddCallbackParam(pair)) {
        Log(QTK_LOG_ERROR, QTK_LOGCAT_DIAG, "CDetectionMgr::DetectionRegisterCallback Addition failed");
        return QTK_ERR_CALLBACK_ADD;
    }
    Log(QTK_LOG_NORMAL, QTK_LOGCAT_DIAG, "CDetectionMgr::DetectionRegisterCallback Added callback to list ");
    return QTK_CALLBACK_ADDED;
}

QTKResultCode CDetectionMgr::DetectionUnRegisterCallback(const CallbackParam& pair, DWORD waitMs)
{
    // Off the list first: from here no call of the pair starts, and the calls to wait for are those
    // already running.
    const bool listed = RemoveCallbackParam(pair);
    // In the log window's handler of a line whose sender waits for it, that sender may be the call.
    if (qtk::log::IsHandlingLineOfAnotherThread()) waitMs = 0;
    switch (WaitForCallsOf(pair, waitMs)) {
        case CallsOfPair::None:
            return listed ? QTK_OK : QTK_ERR_CALLBACK_REMOVE;
        case CallsOfPair::Returned:
            return QTK_OK;
        case CallsOfPair::StillRunning:
            break;
    }
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_WARNING, QTK_LOGCAT_DIAG,
           "CDetectionMgr::DetectionUnRegisterCallback - The callback still runs after %lu ms",
           static_cast<unsigned long>(waitMs));
    return QTK_ERR_TIMEOUT;
}

CDetectionMgr::CallsOfPair CDetectionMgr::WaitForCallsOf(const CallbackParam& pair, DWORD waitMs)
{
    const DWORD self = GetCurrentThreadId();
    std::vector<std::uint64_t> awaited;
    {
        CQTKSingleLock lock(m_listLock);
        for (const Call& call : m_calls)
            if (Same(call.pair, pair) && call.threadId != self && !Ended(call.thread)) awaited.push_back(call.serial);
    }
    if (awaited.empty()) return CallsOfPair::None;
    if (waitMs == 0) return CallsOfPair::StillRunning;
    const UniqueHandle returned(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!returned) return CallsOfPair::StillRunning;
    Log(QTK_LOG_NORMAL, QTK_LOGCAT_DIAG,
        "CDetectionMgr::DetectionUnRegisterCallback - Waiting for the callback to return");
    {
        CQTKSingleLock lock(m_listLock);
        m_waiting.push_back(returned.get());
    }
    CallsOfPair result = CallsOfPair::StillRunning;
    const ULONGLONG deadline = GetTickCount64() + waitMs;
    for (;;) {
        // The event, then the threads of the calls still awaited: one that ends inside its call ends it.
        HANDLE handles[MAXIMUM_WAIT_OBJECTS] = {returned.get()};
        std::vector<std::shared_ptr<UniqueHandle>> watched;  // kept open while waited for
        DWORD count = 1;
        bool running = false;
        {
            CQTKSingleLock lock(m_listLock);
            ResetEvent(returned.get());
            for (const Call& call : m_calls) {
                if (std::find(awaited.begin(), awaited.end(), call.serial) == awaited.end() || Ended(call.thread))
                    continue;
                running = true;
                if (call.thread && *call.thread && count < MAXIMUM_WAIT_OBJECTS) {
                    handles[count++] = call.thread->get();
                    watched.push_back(call.thread);
                }
            }
        }
        const ULONGLONG now = GetTickCount64();
        if (!running) result = CallsOfPair::Returned;
        if (!running || now >= deadline) break;
        if (qtk::threads::WaitTakingSentMessages(count, handles, static_cast<DWORD>(deadline - now)) == WAIT_FAILED)
            break;
    }
    CQTKSingleLock lock(m_listLock);
    m_waiting.erase(std::find(m_waiting.begin(), m_waiting.end(), returned.get()));
    return result;
}

std::uint64_t CDetectionMgr::BeginCall(const CallbackParam& pair, const std::shared_ptr<UniqueHandle>& thread)
{
    CQTKSingleLock lock(m_listLock);
    // Once a stop has begun the application may let its contexts go, even when the stop is refused.
    if (qtk::gate::IsShuttingDown() || !FindCallback(pair)) return 0;
    m_calls.push_back(Call{pair, GetCurrentThreadId(), thread, ++m_lastCall});
    return m_lastCall;
}

void CDetectionMgr::EndCall(std::uint64_t serial)
{
    CQTKSingleLock lock(m_listLock);
    // The calls of threads that ended inside them go too: they never come back.
    m_calls.erase(std::remove_if(m_calls.begin(), m_calls.end(),
                                 [serial](const Call& call) { return call.serial == serial || Ended(call.thread); }),
                  m_calls.end());
    for (HANDLE waiting : m_waiting) SetEvent(waiting);
}

bool CDetectionMgr::AddCallbackParam(const CallbackParam& pair)
{
    if (!pair.callback || !pair.context) {
        Log(QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CDetectionMgr::AddCallbackParam : Invalid pointer ");
        return false;
    }
    CQTKSingleLock lock(m_listLock);
    if (FindCallback(pair)) {
        Log(QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CDetectionMgr::AddCallbackParam  Callback already present in list . ");
        return false;
    }
    std::unique_ptr<CallbackParam> copy(new (std::nothrow) CallbackParam(pair));
    if (!copy) {
        Log(QTK_LOG_ERROR, QTK_LOGCAT_CORE,
            "CDetectionMgr::AddCallbackParam : Unable to allocate memory for Callback parameter");
        return false;
    }
    m_callbacks.push_back(std::move(copy));
    Log(QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CDetectionMgr::AddCallbackParam : Successfully added callback to list.");
    return true;
}

bool CDetectionMgr::RemoveCallbackParam(const CallbackParam& pair)
{
    CQTKSingleLock lock(m_listLock);
    for (auto it = m_callbacks.begin(); it != m_callbacks.end(); ++it) {
        if (!Same(**it, pair)) continue;
        m_callbacks.erase(it);
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
               "CDetectionMgr::RemoveCallbackParam : Found callback to remove , list size = %d",
               static_cast<int>(m_callbacks.size()));
        return true;
    }
    Log(QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CDetectionMgr::RemoveCallbackParam Unable to find callback in list ");
    return false;
}

const CallbackParam* CDetectionMgr::FindCallback(const CallbackParam& pair)
{
    CQTKSingleLock lock(m_listLock);
    for (const auto& p : m_callbacks)
        if (Same(*p, pair)) return p.get();
    return nullptr;
}

bool CDetectionMgr::ProcessDeviceInterface(QTKNotifyStruct* record)
{
    // The pass walks a copy, and no lock is held while a callback runs: the application's threads
    // register and remove callbacks meanwhile (a callback on its own thread too), and a callback that
    // throws or ends its thread leaves the list to them. A callback removed during the pass is not
    // called; one added during it is called from the next, and none once a stop has begun. Each call is
    // listed while it runs, for the unregistrations that wait for it.
    std::vector<CallbackParam> pass;
    {
        CQTKSingleLock lock(m_listLock);
        for (const auto& p : m_callbacks) pass.push_back(*p);
    }
    const std::shared_ptr<UniqueHandle> self = ThisThread();
    bool called = false;
    for (const CallbackParam& p : pass) {
        const std::uint64_t call = BeginCall(p, self);
        if (!call) continue;
        char message[kExceptionMessageChars + 1] = "unknown exception";
        bool threw = true;
        try {
            p.callback(p.context, record);
            threw = false;
        } catch (CException* e) {
            e->GetErrorMessage(message, sizeof(message));
            e->Delete();
        } catch (const CException& e) {
            e.GetErrorMessage(message, sizeof(message));
        } catch (...) {
        }
        EndCall(call);
        if (!threw) {
            called = true;
            continue;
        }
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "CDetectionMgr::ProcessDeviceInterface  Exception occured while calling Callback routine -  %s ",
               message);
        return false;
    }
    return called;
}

void CDetectionMgr::ClearCallbackList()
{
    CQTKSingleLock lock(m_listLock);
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
           "CDetectionMgr::ClearCallbackList  before Clearing callback List size = %d",
           static_cast<int>(m_callbacks.size()));
    m_callbacks.clear();
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
           "CDetectionMgr::ClearCallbackList  After Clearing callback List size = %d",
           static_cast<int>(m_callbacks.size()));
}
