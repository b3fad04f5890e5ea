// The detection callbacks' pass on a thread of its own.
#include "phonelib/sessions/QTKDetectionPass.h"

#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/detect/DetectionMgr.h"
#include "platform/win/UniqueHandle.h"

#include <process.h>

#include <memory>

namespace qtk::detection {

namespace {

// What the pass thread owns with its starter: the record and the texts it points to. A thread ended
// inside a callback never lets its share go; that one pass's copy stays to the process's end.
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
    try {
        // One of the library's threads, which the stop waits for (and ends when it outlasts the wait),
        // and on which a start or stop is refused; refused itself once the stop has begun.
        if (CQTKSupervisor::OnThreadEntrance(nullptr)) (*owned)->result = CallCallbacks(**owned);
    } catch (...) {
        // No memory for the manager's share: no callback was called.
    }
    CQTKSupervisor::OnThreadExit();
    return 0;
}

}  // namespace

int RunPass(const QTKNotifyStruct& record, const CString& name, const CString& product)
{
    // A pass that started now would outlast the stop's wait for the threads it knows of.
    if (qtk::threads::IsStopping()) return 0;
    auto pass = std::make_shared<Pass>();
    pass->name = name;
    pass->product = product;
    pass->record = record;
    pass->record.symbolicName = pass->name.GetString();
    if (record.reserved1) pass->record.reserved1 = reinterpret_cast<std::uintptr_t>(pass->product.GetString());
    auto share = std::make_unique<std::shared_ptr<Pass>>(pass);
    const uintptr_t thread = _beginthreadex(nullptr, 0, &PassThread, share.get(), 0, nullptr);
    if (!thread) return CallCallbacks(*pass);
    share.release();  // the thread's now
    const UniqueHandle handle(reinterpret_cast<HANDLE>(thread));
    // A pass still running at the stop is the stop's to wait for, as every thread of the library.
    if (qtk::threads::WaitUnlessStopping(handle.get(), INFINITE) != WAIT_OBJECT_0) return 0;
    return pass->result;
}

}  // namespace qtk::detection
