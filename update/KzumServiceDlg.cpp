// CKzumServiceDlg: construction and end, the list and its two remind lists, flags, reminder texts, the
// threads and their finish messages.
#include "update/KzumServiceDlg.h"

#include "platform/log/LogText.h"
#include "tray/ConfigXmlHelper.h"
#include "tray/TrayUtil.h"
#include "update/DeviceListFile.h"

#include <new>

namespace {

// Holds the registered-device records in memory, with two maps of pointers into them, and turns
// the map of today's reminders into text; the records and maps share one lock, m_dataLock. The
// flags are read from the configuration at construction, and each change is written back at once.
// A worker is started only after its predecessor has been joined, and it reports its end through a
// mailbox. The event m_stop cuts waits short, so the destructor sets it first, then joins the
// workers, and frees the records last.
constexpr int kTextLimit = 250;
constexpr UINT kStringUpdateFor = 22;  // "There is a phone software update available for:"
constexpr UINT kStringClickHere = 23;  // "Click here for more information."

// Names the devices of a remind list, one per line, while the whole stays below the limit.
CString DeviceLines(const std::map<CString, RegisteredDevice*>& devices, int fixedLength)
{
    CString added;
    for (const auto& entry : devices) {
        const CString& name = entry.second->nick_name;
        // The 2 is the line break before the name. With fixedLength 88, 150 characters added and a
        // name of 10, the sum is 250, so the name is dropped and the dots end the list.
        if (fixedLength + added.GetLength() + name.GetLength() + 2 >= kTextLimit) {
            added += "\r\n...";
            break;
        }
        added += "\r\n" + name;
    }
    return added;
}

}  // namespace

CKzumServiceDlg::CKzumServiceDlg(IUpdateHost* host, CAppLog* log, const UpdateEnvironment& env)
    : m_pLog(log),
      m_hOwnerWnd(host ? host->OwnerWindow() : nullptr),
      m_host(host),
      m_env(env),
      m_stop(CreateEventA(nullptr, TRUE, FALSE, nullptr))
{
    CConfigXmlHelper ini(m_pLog, m_env.tray);
    DWORD value = 0;
    ini.GetOption(GeneralOption::KzumHaveNewSW, value);
    m_nHaveNewSW = value;
    ini.GetOption(GeneralOption::KzumRemindFlag, value);
    m_nRemindFlag = value;
    ini.GetOption(GeneralOption::KzumDeviceRegistered, value);
    m_nDeviceRegistered = value;
}

CKzumServiceDlg::~CKzumServiceDlg()
{
    SetEvent(m_stop.get());
    m_checkThread.Join(INFINITE);
    m_registerThread.Join(INFINITE);
    // This worker waits for the launched application with no time limit, so the join relies on
    // m_stop, which is handed to that wait, and not on the user closing the application.
    m_zupdWaiter.Join(INFINITE);
    ClearDeviceList();
}

bool CKzumServiceDlg::Stopping() const
{
    // A zero timeout only polls, and since the event is manual-reset, polling does not use up the
    // signal for other waiters.
    return WaitForSingleObject(m_stop.get(), 0) == WAIT_OBJECT_0;
}

BOOL CKzumServiceDlg::Retry3(const std::function<BOOL()>& attempt)
{
    for (int i = 0; i < 3; ++i) {
        if (attempt()) return TRUE;
        // The wait is both the pause between attempts and the stop check. It follows each failed
        // attempt, the last one too, so three failures cost about 300 ms besides the attempts
        // themselves.
        if (WaitForSingleObject(m_stop.get(), 100) == WAIT_OBJECT_0) break;
    }
    return FALSE;
}

void CKzumServiceDlg::ClearDeviceList()
{
    CSingleLock hold(m_dataLock);
    // The maps go before the records, because they hold plain pointers into m_ppDevices.
    m_DevicesWithNewSoftware.clear();
    m_DevicesToRemindToday.clear();
    m_ppDevices.clear();
    m_nDeviceCount = 0;
}

BOOL CKzumServiceDlg::ReadDeviceListFromFile()
{
    CArray<RegisteredDevice> records;
    CDeviceListFile store(TRUE, m_env.tray.programFolder);
    // The file is read into a local array before m_dataLock is taken, so the retries do not hold
    // up the counting and text methods.
    if (!Retry3([&] { return store.ReadAllRecords(records); })) {
        LogAlways(m_pLog, LOG_KZUM, "can not get record number from file");
        return FALSE;
    }
    Log(m_pLog, LOG_KZUM, "we have %d device registered", records.GetSize());
    // An empty file counts as a failure, as a read error does, and both leave the list in memory
    // as it was; only running out of memory below clears it.
    if (records.IsEmpty()) {
        LogAlways(m_pLog, LOG_KZUM, "There is no device registered");
        return FALSE;
    }
    // The copies are built aside, so a failed allocation cannot leave a half-filled list in
    // m_ppDevices.
    std::vector<std::unique_ptr<RegisteredDevice>> loaded;
    try {
        loaded.reserve(static_cast<size_t>(records.GetSize()));
        for (const RegisteredDevice& record : records) loaded.push_back(std::make_unique<RegisteredDevice>(record));
    } catch (const std::bad_alloc&) {
        LogAlways(m_pLog, LOG_KZUM, "can not get enough memory when initializing");
        ClearDeviceList();
        return FALSE;
    }
    CSingleLock hold(m_dataLock);
    // The move below destroys the old records, so the pointers to them must be gone first.
    m_DevicesWithNewSoftware.clear();
    m_DevicesToRemindToday.clear();
    m_ppDevices = std::move(loaded);
    m_nDeviceCount = static_cast<int>(m_ppDevices.size());
    for (const auto& record : m_ppDevices) {
        // Both conditions must hold: a record with "In Warranty" and "1" enters the map, one with
        // "0" does not. When two records share a serial number, emplace keeps the first. Today's
        // list stays empty after a read.
        if (record->Warranty_status.CompareNoCase("IN WARRANTY") == 0 &&
            record->Update_status.CompareNoCase("1") == 0) {
            m_DevicesWithNewSoftware.emplace(record->serial_num, record.get());
            Log(m_pLog, LOG_KZUM, "read the file:%s is in warranty, and have new software",
                platform::LogText(record->nick_name).GetString());
        }
    }
    return TRUE;
}

BOOL CKzumServiceDlg::ReloadDeviceListForUi()
{
    CTryLock check(m_csCheck);
    if (!check) {
        // A pass or a registration runs and keeps the lists current: use them as they are.
        return DeviceCount() > 0;
    }
    // Clearing first means that a failed or empty read leaves no list at all, whereas
    // ReadDeviceListFromFile alone would keep the old one.
    ClearDeviceList();
    return ReadDeviceListFromFile();
}

int CKzumServiceDlg::DeviceCount()
{
    CSingleLock hold(m_dataLock);
    return m_nDeviceCount;
}

int CKzumServiceDlg::AllRemindCount()
{
    CSingleLock hold(m_dataLock);
    return static_cast<int>(m_DevicesWithNewSoftware.size());
}

int CKzumServiceDlg::TodayRemindCount()
{
    CSingleLock hold(m_dataLock);
    return static_cast<int>(m_DevicesToRemindToday.size());
}

BOOL CKzumServiceDlg::IsInAllRemindList(const CString& serial)
{
    CSingleLock hold(m_dataLock);
    return m_DevicesWithNewSoftware.count(serial) != 0 ? TRUE : FALSE;
}

DWORD CKzumServiceDlg::Flag(int type) const
{
    switch (type) {
        case KZUM_FLAG_DEVICE_REGISTERED:
            return m_nDeviceRegistered;
        case KZUM_FLAG_HAVE_NEW_SW:
            return m_nHaveNewSW;
        case KZUM_FLAG_REMIND:
            return m_nRemindFlag;
        default:
            return 0;
    }
}

void CKzumServiceDlg::SetFlag(int type, DWORD value)
{
    // The key has no value until a case sets it; the return in the default branch keeps an unset
    // key from reaching SetOption.
    GeneralOption key;
    switch (type) {
        case KZUM_FLAG_DEVICE_REGISTERED:
            m_nDeviceRegistered = value;
            key = GeneralOption::KzumDeviceRegistered;
            break;
        case KZUM_FLAG_HAVE_NEW_SW:
            m_nHaveNewSW = value;
            key = GeneralOption::KzumHaveNewSW;
            break;
        case KZUM_FLAG_REMIND:
            m_nRemindFlag = value;
            key = GeneralOption::KzumRemindFlag;
            break;
        default:
            return;
    }
    CConfigXmlHelper(m_pLog, m_env.tray).SetOption(key, value);
}

void CKzumServiceDlg::BuildRemindBalloonText(CString& text)
{
    // The texts are loaded before the lock is taken, so the host is not called while the records
    // are held.
    CString head = m_host ? m_host->LoadText(kStringUpdateFor) : CString();
    CString tail = m_host ? m_host->LoadText(kStringClickHere) : CString();
    // Counts what surrounds the names: 2 for the line break after the head, 4 for the two before
    // the tail. With a head of 50 and a tail of 32 this is 88, which leaves at most 161 characters
    // for the names.
    int fixed = head.GetLength() + 2 + 4 + tail.GetLength();
    CSingleLock hold(m_dataLock);
    text = head + "\r\n" + DeviceLines(m_DevicesToRemindToday, fixed) + "\r\n\r\n" + tail;
}

void CKzumServiceDlg::BuildRemindDialogText(CString& text)
{
    CSingleLock hold(m_dataLock);
    // Nothing surrounds the names here, so they get the whole limit. Unless the list is empty, the
    // text starts with a line break.
    text = DeviceLines(m_DevicesToRemindToday, 0);
}

BOOL CKzumServiceDlg::IsCheckRunning() const
{
    return m_bCheckRunning;
}

void CKzumServiceDlg::CheckEndShown()
{
    m_bCheckRunning = FALSE;
}

void CKzumServiceDlg::NoteRemindBalloonShown()
{
    m_bRemindBalloonShown = TRUE;
}

BOOL CKzumServiceDlg::TakeRemindBalloonShown()
{
    // Reading and clearing are one atomic step, so one shown balloon cannot be taken twice.
    return m_bRemindBalloonShown.exchange(FALSE);
}

void CKzumServiceDlg::SetNeedCheckFile(BOOL need)
{
    m_bNeedCheckFile = need;
}

BOOL CKzumServiceDlg::NeedCheckFile() const
{
    return m_bNeedCheckFile;
}

BOOL CKzumServiceDlg::IsDotNetInstalled()
{
    DWORD type = 0;
    DWORD install = 0;
    // On input this is the room in install, which limits the read to a DWORD. The type and value
    // are looked at only after a successful read: a DWORD 1 gives TRUE, a 0 or a string gives
    // FALSE.
    DWORD size = sizeof(install);
    return ReadRegistryValue(m_env.dotNetKey.root, m_env.dotNetKey.subkey, "Install", &type,
                             reinterpret_cast<BYTE*>(&install), &size) &&
                   type == REG_DWORD && install == 1
               ? TRUE
               : FALSE;
}

void CKzumServiceDlg::ArmDotNetTimerOnce()
{
    if (m_host && m_host->IsDotNetTimerAlive()) {
        Log(m_pLog, LOG_KZUM, " .NET timer is alive, do not need to set it again ");
        return;
    }
    Log(m_pLog, LOG_KZUM, " .NET is NOT installed,set a 30 min timer. ");
    if (m_host) m_host->StartDotNetTimer();
}

void CKzumServiceDlg::PostFinish(int kind)
{
    if (m_finishes.Post(m_hOwnerWnd, UpdateMessages().finishCheckDevice, static_cast<WPARAM>(kind), kind)) return;
    // Nobody will handle the end of this check: its running state ends here.
    if (kind != DEVICE_CHECK_REGISTRATION_ONLY) m_bCheckRunning = FALSE;
}

bool CKzumServiceDlg::TakeFinish(LPARAM cookie, int& kind)
{
    return m_finishes.Take(cookie, kind);
}

BOOL CKzumServiceDlg::BeginCheckThread()
{
    if (m_checkThread.IsRunning() || Stopping()) return FALSE;
    // The previous thread is known to have ended, so a zero wait is enough to join it before the
    // object is started again.
    m_checkThread.Join(0);
    return m_checkThread.Start([this](HANDLE) { return StartCheckThread(); }) ? TRUE : FALSE;
}

BOOL CKzumServiceDlg::BeginRegisterDeviceThread()
{
    if (m_registering || Stopping()) return FALSE;
    // A thread whose registration has ended is only leaving: the next one waits for it, not in vain.
    if (!m_registerThread.Join(platform::WorkerThread::kJoinOnDestroyMs)) return FALSE;
    // Set before the start, because the thread clears it when done: set afterwards, it could
    // overwrite the clearing by a quick thread and block later registrations.
    m_registering = true;
    if (m_registerThread.Start([this](HANDLE) {
            const DWORD code = RegisterDeviceThread();
            m_registering = false;
            return code;
        }))
        return TRUE;
    m_registering = false;
    return FALSE;
}

BOOL CKzumServiceDlg::SetConnectedDevice(const ConnectedDeviceInfo& device)
{
    if (m_bDeviceDataReady) return FALSE;
    m_ConnectedDevice = device;
    // Raised only after the whole copy, since another thread that sees TRUE reads the data without
    // a lock.
    m_bDeviceDataReady = TRUE;
    return TRUE;
}

BOOL CKzumServiceDlg::IsDeviceDataReady() const
{
    return m_bDeviceDataReady;
}
