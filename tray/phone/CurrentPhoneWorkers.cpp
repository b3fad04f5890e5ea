// CCurrentPhone's construction, its settings and its threads: the phone-data collection (it tests the
// network, reads the phone's data, returns it to its normal mode, releases it and opens its landing
// page), the start and the bounded join of every worker, the workers' release of the phone, and the
// mailbox through which they reach the dialog's thread.
#include "tray/phone/CurrentPhone.h"

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKStopEvent.h"
#include "phonelib/api/QTKUSBDeviceDescriptor.h"
#include "platform/log/LogText.h"
#include "resources/tray/HalvaneResources.h"
#include "tray/ConfigXmlHelper.h"
#include "tray/TrayMessages.h"
#include "tray/UrlProbe.h"
#include "tray/phone/PhoneAndroidQC.h"
#include "tray/phone/PhoneDataCollection.h"

#include <algorithm>

namespace {
constexpr int kMaxInterfaces = 100;
constexpr DWORD kPhoneWorkStopMs = 3000;
}  // namespace

CCurrentPhone::CCurrentPhone(ICurrentPhoneHost& host) : m_host(host), m_android(host)
{
    m_phoneInfo.SetSize(PHONEINFO_COUNT);
}

CCurrentPhone::~CCurrentPhone()
{
    JoinWorkers();
}

// The phone exchange's pauses, the portal's network and the launch choice, from Halvane.ini.
void CCurrentPhone::ReadSettings()
{
    CConfigXmlHelper config(LogFile(), Env());
    SetPhoneAccessSettings(ReadPhoneAccessSettings(config));
    CString text;
    config.GetProfileString("Phone Access", "PortalNetwork", text);
    if (!text.IsEmpty()) m_portalNetwork = text;
    DWORD flag = 0;
    config.GetOption(GeneralOption::LaunchFlag, flag);
    m_launchFlag = static_cast<int>(flag);
}

CCurrentPhone::PhoneWork CCurrentPhone::CurrentWork() const
{
    const QTKDeviceId id = m_currentDeviceId.load();
    return PhoneWork{id, m_phoneMode, m_phoneGeneration.load(), m_presence, ReadIdentity(id), 0};
}

bool CCurrentPhone::IsStillCurrent(const PhoneWork& work) const
{
    return m_currentDeviceId.load() == work.id && m_phoneGeneration.load() == work.generation &&
           !(work.presence && work.presence->IsRemoved());
}

void CCurrentPhone::RunOnDialogThread(std::function<void()> action, DWORD generation)
{
    {
        std::lock_guard<std::mutex> hold(m_workLock);
        m_work.emplace_back(generation, std::move(action));
    }
    m_host.WakeDialogThread();
}

void CCurrentPhone::RunDialogWork()
{
    for (;;) {
        std::pair<DWORD, std::function<void()>> item;
        {
            std::lock_guard<std::mutex> hold(m_workLock);
            if (m_work.empty()) return;
            item = std::move(m_work.front());
            m_work.pop_front();
        }
        // Work of a phone that has gone since it was queued changes nothing.
        if (item.first == 0 || (item.first == m_phoneGeneration.load() && m_currentDeviceId.load() != QTK_NO_DEVICE_ID))
            item.second();
    }
}

void CCurrentPhone::ShowWorkBalloon(const PhoneWork& work, UINT textId, UINT seconds)
{
    RunOnDialogThread([this, textId, seconds] { m_host.ShowPhoneBalloon(textId, seconds); }, work.generation);
}

void CCurrentPhone::ClearWorkBalloon(const PhoneWork& work)
{
    RunOnDialogThread([this] { m_host.ClearBalloon(); }, work.generation);
}

bool CCurrentPhone::StartPhoneWorker(std::function<void(HANDLE)> body, DWORD* threadId)
{
    // Workers of earlier phones that have ended are reaped here; running ones stay until they end.
    for (auto it = m_workers.begin(); it != m_workers.end();)
        it = it->thread->IsRunning() ? it + 1 : (it->thread->Join(0), m_workers.erase(it));
    auto thread = std::make_unique<platform::WorkerThread>();
    CAppLog* log = LogFile();
    const bool started = thread->Start([body = std::move(body), log](HANDLE stop) -> DWORD {
        // The library's own waits on this thread's phone I/O (a port or driver transfer, a socket)
        // end at the stop as well.
        qtk::threads::SetCurrentStopEvent(stop);
        try {
            body(stop);
        } catch (...) {
            EndAfterPhoneException(log);
        }
        qtk::threads::SetCurrentStopEvent(nullptr);
        return 0;
    });
    if (!started) return false;
    if (threadId) *threadId = thread->Id();
    m_workers.push_back(PhoneWorker{std::move(thread), m_phoneGeneration.load(), threadId != nullptr});
    return true;
}

bool CCurrentPhone::JoinWorkers()
{
    if (m_presence) m_presence->MarkRemoved();
    m_currentDeviceId = QTK_NO_DEVICE_ID;
    for (PhoneWorker& worker : m_workers) worker.thread->RequestStop();
    // Every wait of the phone work ends at the stop: one short bound for all of them.
    const ULONGLONG deadline = GetTickCount64() + kPhoneWorkStopMs;
    bool ended = true;
    for (PhoneWorker& worker : m_workers) {
        const ULONGLONG now = GetTickCount64();
        ended = worker.thread->Join(now < deadline ? static_cast<DWORD>(deadline - now) : 0) && ended;
    }
    if (!ended) return false;
    m_workers.clear();
    std::lock_guard<std::mutex> hold(m_workLock);
    m_work.clear();
    return true;
}

// At most one collection runs for a phone: a later interface of the same phone waits for the running
// one instead of reading the phone at the same time.
void CCurrentPhone::StartPhoneDataCollection()
{
    const PhoneWork work = CurrentWork();
    for (const PhoneWorker& worker : m_workers) {
        if (worker.collection && worker.generation == work.generation && worker.thread->IsRunning()) {
            Log(LogFile(), LOG_PLAIN, "Phone data collection already runs for device[id = %d]",
                static_cast<int>(work.id));
            return;
        }
    }
    DWORD threadId = 0;
    if (StartPhoneWorker([this, work](HANDLE stop) { PhoneDataCollectionThread(work, stop); }, &threadId)) {
        m_collectionThreadId = threadId;
    } else {
        LogAlways(LogFile(), LOG_PLAIN, "Start phone data collection thread fails");
    }
}

void CCurrentPhone::PostRemovalToCollection()
{
    if (m_presence) m_presence->MarkRemoved();
    // A fresh mark for later arrivals of the same phone's interface.
    m_presence = std::make_shared<CPhonePresence>();
    bool running = false;
    for (const PhoneWorker& worker : m_workers)
        running |= worker.collection && worker.thread->Id() == m_collectionThreadId && worker.thread->IsRunning();
    if (running && PostThreadMessageA(m_collectionThreadId, AP_DEVICE_REMOVAL, 0, 0))
        Log(LogFile(), LOG_PLAIN, "Succeed to Post AP_DEVICE_REMOVAL message to thread[%#010x]",
            static_cast<unsigned>(m_collectionThreadId));
    else
        Log(LogFile(), LOG_PLAIN, "Failed to Post AP_DEVICE_REMOVAL message to thread");
}

QTKResultCode CCurrentPhone::InterfaceNames(QTKDeviceId id, std::vector<CString>& names)
{
    std::vector<QTKHandle> handles(kMaxInterfaces);
    names.assign(kMaxInterfaces, CString());
    int count = kMaxInterfaces;
    const QTKResultCode r = QTKGetAllInterface(id, handles.data(), names.data(), &count);
    names.resize(r == QTK_OK ? static_cast<size_t>(std::clamp(count, 0, kMaxInterfaces)) : 0);
    return r;
}

CCurrentPhone::PhoneIdentity CCurrentPhone::ReadIdentity(QTKDeviceId id)
{
    QTKUSBDeviceDescriptor descriptor{};
    PhoneIdentity identity;
    if (id == QTK_NO_DEVICE_ID || QTKGetUSBDeviceDescriptor(id, &descriptor) != QTK_OK) return identity;
    identity.known = true;
    identity.vendorId = descriptor.idVendor;
    identity.productId = descriptor.idProduct;
    identity.serial =
        CString(descriptor.serialNumber, static_cast<int>(strnlen(descriptor.serialNumber, QTK_USB_STRING_CHARS)));
    return identity;
}

bool CCurrentPhone::IsSamePhone(const PhoneWork& work)
{
    if (!work.identity.known) return true;
    const PhoneIdentity now = ReadIdentity(work.id);
    return now.known && now.vendorId == work.identity.vendorId && now.productId == work.identity.productId &&
           now.serial == work.identity.serial;
}

void CCurrentPhone::ReleaseAllInterfaces(const PhoneWork& work)
{
    ReleaseInterfaces(work, false);
}

void CCurrentPhone::ReleaseLaunchInterfaces(const PhoneWork& work)
{
    ReleaseInterfaces(work, true);
}

void CCurrentPhone::ReleaseInterfaces(const PhoneWork& work, bool launch)
{
    // The dialog's thread neither forgets the phone nor makes another one current during the turn.
    CHeldInterfaces::Turn turn = m_held.Begin(work.generation, launch ? work.hold : 0);
    if (!turn || m_currentDeviceId.load() != work.id || !IsSamePhone(work)) {
        Log(LogFile(), LOG_PLAIN, "Device[id = %d] is no longer this thread's phone, nothing released",
            static_cast<int>(work.id));
        return;
    }
    std::vector<CString> names;
    const QTKResultCode r = InterfaceNames(work.id, names);
    if (r != QTK_OK) {
        LogAlways(LogFile(), LOG_PLAIN, "QTKGetAllInterface failed - error code = %d", r);
        return;
    }
    for (const CString& name : names) {
        if (launch && !turn.IsFree(name)) continue;
        QTKReleaseInterfaceHandle(work.id, &name);
        Log(LogFile(), LOG_PLAIN, "Release device[id = %d] interface[name = %s]", static_cast<int>(work.id),
            platform::LogText(name).GetString());
        turn.GivenBack(name);
    }
}

// Whether the maker's download server answers: its routing-version file (the routing table's address
// unless Halvane.ini names one) opens.
BOOL CCurrentPhone::TestPhoneDataConnection(HANDLE stop)
{
    bool set = false;
    const CString configured = m_host.ConnectionTestUrl(set);
    CString url;
    if (!set) url = CRoutingTable(LogFile(), Env()).ReadSettings().routingVersionUrl;
    if (url.IsEmpty()) url = configured;
    DWORD error = 0;
    bool noSession = false;
    if (GetAndDrop(url, Env().downloadTimeoutMs, stop, error, &noSession) != kNoReply) return TRUE;
    if (noSession) LogAlways(LogFile(), LOG_SRP, "call InternetOpen error: %x", static_cast<unsigned>(error));
    LogAlways(LogFile(), LOG_SRP, "call InternetOpenUrl error: %x, web page:%s", static_cast<unsigned>(error),
              url.GetString());
    return FALSE;
}

void CCurrentPhone::PhoneDataCollectionThread(const PhoneWork& work, HANDLE stop)
{
    CAppLog* log = LogFile();
    Log(log, LOG_PLAIN, "Start a new thread to collect phone data");
    if (!TestPhoneDataConnection(stop)) {
        ReleaseAllInterfaces(work);
        LogAlways(log, LOG_PLAIN,
                  "Network is not avaiable, so exit phone data collection thread and release device handle");
        return;
    }
    ShowWorkBalloon(work, IDS_DETECTING_PHONE, 30);
    RunOnDialogThread(
        [this] {
            for (CString& value : m_phoneInfo) value.Empty();
        },
        work.generation);
    if (!IsStillCurrent(work)) {
        ClearWorkBalloon(work);
        LogAlways(log, LOG_PLAIN, "%s", kRemovedBeforePhoneObject);
        return;
    }
    // The Qualcomm interface is read by the class that speaks its diagnostic commands.
    std::unique_ptr<CPhone> phone = work.mode == MODE_QC
                                        ? std::make_unique<CPhoneAndroidQC>(work.id, work.mode, log, work.presence)
                                        : std::make_unique<CPhone>(work.id, work.mode, log, work.presence);
    CStringArray info;
    if (!ReadPhoneInfo(*phone, info, log, [&] { return IsStillCurrent(work); })) {
        ClearWorkBalloon(work);
        return;
    }
    RunOnDialogThread([this, info] { m_phoneInfo.Copy(info); }, work.generation);
    CString reply;
    phone->SendCommand(reply, "AT+MODE=0\r");
    Log(log, LOG_PHONE_INFO, reply.Find("OK") >= 0 ? "AT+MODE=0 succeed " : "AT+MODE=0 failed ");
    phone.reset();
    ReleaseAllInterfaces(work);
    Log(log, LOG_PLAIN, "Finish Phone data collection and Release device[id = %d]", static_cast<int>(work.id));
    LaunchLandingZone(work, info);
}
