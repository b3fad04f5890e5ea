// Library initialisation and shutdown, and the window and logging entry points.
#include "phonelib/commands/QTKDiagSupervisor.h"
#include "phonelib/core/QTKApiForward.h"
#include "phonelib/core/QTKMsgDispatcher.h"
#include "phonelib/core/QTKSentMessageWait.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/core/QTKStartStopTurn.h"
#include "phonelib/core/QTKSupervisor.h"
#include "phonelib/detect/DetectionMgr.h"
#include "phonelib/detect/QTKDeviceIdMgr.h"

#include <atomic>
#include <memory>

namespace {
std::atomic<std::int32_t> g_initMode{QTK_INITMODE_NORMAL};

// The pause a start gives the library's threads, taking what they send to this thread's windows.
void PauseAfterStart()
{
    qtk::threads::PauseTakingSentMessages(1000);
}

QTKResultCode InitializeSteps(const QTKInitParams& params)
{
    CQTKSettings::SetIniFilePath(WideToAnsiString(params.iniFolder));

    if (params.initMode == QTK_INITMODE_DETECTION) {
        // Detection-callback mode needs both members of the pair, registered first.
        if (!params.detectionCallback.context || !params.detectionCallback.callback ||
            CDetectionMgr::DetectionInitialize(params.detectionCallback) != 1)
            return QTK_ERR_NO_DETECTION_CALLBACK;
    }
    QTKSetInitMode(params.initMode);

    CQTKMsgDispatcher* dispatcher = CQTKMsgDispatcher::GetOrCreate();
    if (!dispatcher) return QTK_ERR_FAILED;
    if ((params.options & QTK_INITOPT_REGISTER_WINDOW) && params.notificationWindow) {
        if (dispatcher->Register(params.notificationWindow, CQTKMsgDispatcher::ApplicationGroup) != 0)
            return QTK_ERR_FAILED;
    }

    qtk::log::GetOrCreateAndConfigure();

    if (QTKResultCode r = CQTKSupervisor::Create(); r != QTK_OK) return r;
    if (QTKResultCode r = CQTKSessionMgr::Initialize(params.flags, params.defaultSwitchMode, params.deviceIdMode);
        r != QTK_OK)
        return r;
    CQTKSupervisor* sup = CQTKSupervisor::GetInstance();
    return sup ? sup->QTKConfigure(params) : QTK_ERR_NO_TCI_LAUNCHER;
}

// What a stop frees once the library's threads have ended and no caller is inside; the gate opens
// again at the end.
QTKResultCode ReleaseStoppedLibrary()
{
    QTKResultCode result = QTK_OK;
    if (QTKResultCode r = CQTKSupervisor::UnInitialize(); r != QTK_OK) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKSupervisor::UnInitialize - Failed");
        result = r;
    }
    if (QTKResultCode r = CQTKSessionMgr::UnInitialize(); r != QTK_OK) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKSessionMgr::UnInitialize - Failed");
        result = r;
    }
    CQTKDiagSupervisor::Release();
    CQTKDeviceIdMgr::UnInitialize();
    CQTKMsgDispatcher::Delete();
    CQTKSettings::UnInitialize();
    CDetectionMgr::Release();
    qtk::gate::Open();
    return result;
}

// A stop refused while callers were inside left the library allocated, its threads ended and its gate
// closed. Started over that, it would answer success and serve nothing: the stop is finished first,
// once the callers have left. False while one is still inside.
bool FinishRefusedStop()
{
    if (!qtk::gate::IsShuttingDown()) return true;
    if (!qtk::gate::WaitEmpty(CQTKSupervisor::GetTerminateWaitMs())) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "QTKInitializeAndRegisterEx - Callers still inside the stopped library, not started");
        return false;
    }
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
           "QTKInitializeAndRegisterEx - The callers have left: the refused stop is finished");
    ReleaseStoppedLibrary();
    return true;
}

// What QTKUninitialize does once it holds the turn.
QTKResultCode StopWithTurn(QTKEntryScope& entry)
{
    // From here callers are refused and the waits of those inside end; they are let go before
    // anything they may hold is freed.
    qtk::gate::Close();
    QTKResultCode result = CQTKSupervisor::RequestQTKThreadTerminate();
    if (result != QTK_OK) {
        qtk::gate::Open();
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKSupervisor::RequestQTKThreadTerminate - Failed");
        return entry.Return(result);
    }
    if (!qtk::gate::WaitEmpty(CQTKSupervisor::GetTerminateWaitMs())) {
        // Freeing now would pull objects from under a caller: the library stays allocated and
        // closed, and the next initialisation or stop finishes this one once they have left.
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "QTKUninitialize - Callers still inside, nothing freed");
        return entry.Return(QTK_ERR_FAILED);
    }
    result = ReleaseStoppedLibrary();
    entry.Return(result);
    qtk::log::Delete();
    return result;
}

// The stop that a failed start runs, with the start's turn: as QTKUninitialize, without taking the turn.
QTKResultCode StopAfterFailedStart()
{
    return QTKGuardedCall("QTKUninitialize", QTK_NO_DEVICE_ID, [&]() -> QTKResultCode {
        QTKEntryScope entry("QTKUninitialize");
        return StopWithTurn(entry);
    });
}

// QTKInitializeAndRegisterEx, for it and its three variants.
QTKResultCode Start(QTKInitParams* params)
{
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_API, "QTKInitializeAndRegisterEx (<-)");
    const auto exitLine = [](QTKResultCode result) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_API, "QTKInitializeAndRegisterEx (->), %d", result);
        return result;
    };
    if (const char* why = qtk::startstop::WhyNotOnThisThread()) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "QTKInitializeAndRegisterEx - Refused: the calling thread %s", why);
        return exitLine(QTK_ERR_NOT_SUPPORTED);
    }
    qtk::startstop::Turn turn;
    // Without the turn nothing was started; and over a refused stop whose callers are still inside, a
    // stop now would only wait for the same callers again.
    if (!turn || !FinishRefusedStop()) return exitLine(QTK_ERR_FAILED);
    QTKResultCode result = params ? InitializeSteps(*params) : QTK_ERR_INVALID_PARAMETER;
    if (result == QTK_OK) {
        // Gives the library's threads and the start-up scan a moment, as callers expect.
        PauseAfterStart();
        return exitLine(result);
    }
    exitLine(result);
    PauseAfterStart();
    StopAfterFailedStart();
    return result;
}

QTKResultCode InitWith(std::uint32_t flags, HWND window, std::uint32_t options, std::int32_t switchMode)
{
    auto params = std::make_unique<QTKInitParams>();
    params->flags = flags;
    params->notificationWindow = window;
    params->options = options;
    params->defaultSwitchMode = switchMode;
    return Start(params.get());
}
}  // namespace

void QTKSetInitMode(std::int32_t mode)
{
    g_initMode = mode;
}

std::int32_t QTKGetInitMode()
{
    return g_initMode.load();
}

bool QTKIsInitialized()
{
    return CQTKSessionMgr::GetInstance() != nullptr;
}

extern "C" QTKResultCode QTKInitializeAndRegisterEx(QTKInitParams* params)
{
    return QTKGuardedCall("QTKInitializeAndRegisterEx", QTK_NO_DEVICE_ID, [&] { return Start(params); });
}

extern "C" QTKResultCode QTKInitDefault()
{
    return QTKGuardedCall("QTKInitDefault", QTK_NO_DEVICE_ID,
                          [&]() -> QTKResultCode { return InitWith(0x0F, nullptr, 0, 0x10000000); });
}

extern "C" QTKResultCode QTKInitWithFlags(std::uint32_t flags, std::uint32_t, std::int32_t defaultSwitchMode)
{
    return QTKGuardedCall("QTKInitWithFlags", QTK_NO_DEVICE_ID,
                          [&]() -> QTKResultCode { return InitWith(flags, nullptr, 0, defaultSwitchMode); });
}

extern "C" QTKResultCode QTKInitWithWindow(std::uint32_t flags, HWND window, std::uint32_t options,
                                           std::int32_t defaultSwitchMode)
{
    return QTKGuardedCall("QTKInitWithWindow", QTK_NO_DEVICE_ID,
                          [&]() -> QTKResultCode { return InitWith(flags, window, options, defaultSwitchMode); });
}

extern "C" QTKResultCode QTKInitSetupParams(const CString& section, const CString& key, const CString& value,
                                            const CString& iniFolder)
{
    return QTKGuardedCall("QTKInitSetupParams", QTK_NO_DEVICE_ID, [&]() -> QTKResultCode {
        if (QTKResultCode r = CQTKSettings::SetIniFilePath(iniFolder); r != QTK_OK) return r;
        CString stored;
        if (CQTKSettings::GetString(section, key, stored) == QTK_OK && !stored.IsEmpty() &&
            stored.CompareNoCase(value) == 0)
            return QTK_OK;
        return CQTKSettings::SetString(section, key, value);
    });
}

extern "C" QTKResultCode QTKUninitialize()
{
    return QTKGuardedCall("QTKUninitialize", QTK_NO_DEVICE_ID, [&]() -> QTKResultCode {
        QTKEntryScope entry("QTKUninitialize");
        if (const char* why = qtk::startstop::WhyNotOnThisThread()) {
            QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "QTKUninitialize - Refused: the calling thread %s",
                   why);
            return entry.Return(QTK_ERR_NOT_SUPPORTED);
        }
        qtk::startstop::Turn turn;
        return turn ? StopWithTurn(entry) : entry.Return(QTK_ERR_FAILED);
    });
}

extern "C" QTKResultCode QTKRegisterForNotifications(HWND window)
{
    return QTKGuardedCall("QTKRegisterForNotifications", QTK_NO_DEVICE_ID, [&]() -> QTKResultCode {
        QTKEntryScope entry("QTKRegisterForNotifications");
        CQTKMsgDispatcher* d = CQTKMsgDispatcher::GetOrCreate();
        return entry.Return(d ? d->Register(window, CQTKMsgDispatcher::ApplicationGroup) : QTK_ERR_FAILED);
    });
}

extern "C" QTKResultCode QTKUnregisterForNotifications(HWND window)
{
    return QTKGuardedCall("QTKUnregisterForNotifications", QTK_NO_DEVICE_ID, [&]() -> QTKResultCode {
        QTKEntryScope entry("QTKUnregisterForNotifications");
        CQTKMsgDispatcher* d = CQTKMsgDispatcher::GetOrCreate();
        return entry.Return(d ? d->Unregister(window, CQTKMsgDispatcher::ApplicationGroup) : QTK_ERR_FAILED);
    });
}

extern "C" QTKResultCode QTKSetLoggerHandle(HWND window)
{
    return QTKGuardedCall("QTKSetLoggerHandle", QTK_NO_DEVICE_ID, [&]() -> QTKResultCode {
        QTKEntryScope entry("QTKSetLoggerHandle");
        qtk::log::SetWindow(window);
        return entry.Return(QTK_OK);
    });
}

extern "C" QTKResultCode QTKSetCoreLogging(const QTKCoreLoggingParams* params)
{
    return QTKGuardedCall("QTKSetCoreLogging", QTK_NO_DEVICE_ID, [&]() -> QTKResultCode {
        QTKEntryScope entry("QTKSetCoreLogging");
        if (!QTKIsInitialized()) return entry.Return(QTK_ERR_NOT_INITIALIZED);
        if (!params) return entry.Return(QTK_ERR_INVALID_PARAMETER);
        qtk::log::SetLevelAndFlush(params->levelMask, params->flush);
        return entry.Return(QTK_OK);
    });
}
