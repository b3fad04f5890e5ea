// The detection callbacks' pass on a thread of its own.
#include "phonelib/sessions/QTKDetectionPass.h"

#include "phonelib/core/QTKCallGate.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/detect/DetectionMgr.h"
#include "platform/win/UniqueHandle.h"

#include <process.h>

#include <cerrno>
#include <memory>

namespace qtk::detection {

namespace {

thread_local bool t_passThread = false;

// What the pass thread owns with its starter: the record and the texts it points to.
struct Pass {
    CString name;
    CString product;
    QTKNotifyStruct record{};
    int result = 0;
};

int CallCallbacks(Pass& pass)
{
    return CDetectionMgr::WithInstance(
        [&](CDetectionMgr& mgr) { return mgr.ProcessDeviceInterface(&pass.record) ? 1 : 0; }, 0);
}

unsigned __stdcall PassThread(void* arg)
{
    const std::unique_ptr<std::shared_ptr<Pass>> owned(static_cast<std::shared_ptr<Pass>*>(arg));
    t_passThread = true;
    try {
        // The callbacks are the application's code: the pass is a caller inside the library, which a stop
        // waits for and never ends (its wait running out refuses the stop, as for any caller inside), and
        // which is refused once the stop has begun.
        const qtk::gate::Use inside;
        if (inside) (*owned)->result = CallCallbacks(**owned);
    } catch (...) {
        // No memory for the gate's entry or the manager's share: no callback was called.
    }
    return 0;
}

}  // namespace

bool IsPassThread()
{
    return t_passThread;
}

int RunPass(const QTKNotifyStruct& record, const CString& name, const CString& product)
{
    // A pass that started now would only be refused by the stop's closed gate.
    if (qtk::threads::IsStopping()) return 0;
    auto pass = std::make_shared<Pass>();
    pass->name = name;
    pass->product = product;
    pass->record = record;
    pass->record.symbolicName = pass->name.GetString();
    if (record.reserved1) pass->record.reserved1 = reinterpret_cast<std::uintptr_t>(pass->product.GetString());
    auto share = std::make_unique<std::shared_ptr<Pass>>(pass);
    const uintptr_t thread = _beginthreadex(nullptr, 0, &PassThread, share.get(), 0, nullptr);
    if (!thread) {
        // Not on this thread instead: a stop ends the library's own threads that outlast its wait.
        QTKLog(record.deviceId, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "|DETECT| - No thread for the detection callbacks, the record is not reported (%d)", errno);
        return 0;
    }
    share.release();  // the thread's now
    const UniqueHandle handle(reinterpret_cast<HANDLE>(thread));
    // The stop ends this wait; the pass is then the stop's to wait for, as a caller inside.
    if (qtk::threads::WaitUnlessStopping(handle.get(), INFINITE) != WAIT_OBJECT_0) return 0;
    return pass->result;
}

}  // namespace qtk::detection
