// CKzumServiceDlg: one device's check for new phone software, its dates and reminders, the periodic
// pass and the registration of the connected phone.
#include "update/KzumServiceDlg.h"

#include "platform/log/LogText.h"
#include "tray/ConfigXmlHelper.h"
#include "update/DeviceListFile.h"
#include "update/LocalServiceClient.h"

#include <ctime>

namespace {

constexpr time_t kDay = 86400;
constexpr time_t kRecheckAfter = 30 * kDay;
// Seven days, 7 * 86400 seconds.
constexpr time_t kRemindAfter = 604800;

// Keeps the local calendar day only. The time of day is lost, so ParseDate turns the text back
// into the start of that day, and the intervals below count from midnight.
CString DateText(time_t when)
{
    tm local{};
    localtime_s(&local, &when);
    char text[16] = {};
    strftime(text, sizeof(text), "%Y%m%d", &local);
    return text;
}

// "YYYYMMDD" at local midnight; false for any other text.
bool ParseDate(const CString& text, time_t& when)
{
    if (text.GetLength() != 8) return false;
    for (int i = 0; i < 8; ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    tm local{};
    local.tm_year = atoi(text.Left(4)) - 1900;
    local.tm_mon = atoi(text.Mid(4, 2)) - 1;
    local.tm_mday = atoi(text.Mid(6, 2));
    // Lets mktime work out whether daylight saving applies on that day; the zero from the
    // initializer would claim standard time and shift summer dates by an hour.
    local.tm_isdst = -1;
    when = mktime(&local);
    return when != static_cast<time_t>(-1);
}

// The fourteen version fields of the connected phone.
void CopyVersions(const ConnectedDeviceInfo& c, RegisteredDevice& r)
{
    // Serial number, names, status, dates and the counter are not touched, which lets
    // UpdateTheDeviceInformation refresh a stored record without disturbing its check cycle.
    r.AP_Flex = c.AP_Flex;
    r.AP_Version = c.AP_Version;
    r.BP_Flex = c.BP_Flex;
    r.BP_Software = c.BP_Software;
    r.Bootloader = c.Bootloader;
    r.PRI = c.PRI;
    r.AP_Logo = c.AP_Logo;
    r.AP_Resource = c.AP_Resource;
    r.AP_Rofs = c.AP_Rofs;
    r.AP_Rofs2 = c.AP_Rofs2;
    r.AP_Securitysetup = c.AP_Securitysetup;
    r.AP_Setup = c.AP_Setup;
    r.Kjava = c.Kjava;
    r.Langpack = c.Langpack;
}

// The format must hold nine %s and then one %d, in the order of the arguments below; callers
// differ only in the text around them.
void LogRecord(CAppLog* log, const char* format, const RegisteredDevice& r)
{
    Log(log, LOG_KZUM, format, platform::LogText(r.nick_name).GetString(), platform::LogText(r.serial_num).GetString(),
        platform::LogText(r.serial_type).GetString(), platform::LogText(r.model_name).GetString(),
        platform::LogText(r.Warranty_status).GetString(), platform::LogText(r.Update_status).GetString(),
        platform::LogText(r.reg_date).GetString(), platform::LogText(r.lastpasscheck_date).GetString(),
        platform::LogText(r.nextremind_date).GetString(), r.remind_cnt);
}

}  // namespace

// Decides by the date of the last completed check alone; StartCheckThread has tested the warranty
// status before. An empty or unreadable date counts as due, so a newly registered device is
// checked on its first pass.
BOOL CKzumServiceDlg::NeedWarrantyCheck(const RegisteredDevice& record)
{
    if (record.lastpasscheck_date.IsEmpty()) {
        Log(m_pLog, LOG_KZUM, "The device has not been checked, need to check it");
        return TRUE;
    }
    time_t checked = 0;
    if (!ParseDate(record.lastpasscheck_date, checked)) return TRUE;
    // A device checked at any hour on the 1st is due again from midnight at the start of the 31st,
    // because the stored date has no time of day.
    if (time(nullptr) >= checked + kRecheckAfter) {
        Log(m_pLog, LOG_KZUM, "The device has not been checked for more than 30 dyas, need to check it");
        return TRUE;
    }
    Log(m_pLog, LOG_KZUM, "The device has been checked in 30 days, don't need to check it");
    return FALSE;
}

// Only a device already known to have new software, Update_status "1", with a remind date can be
// due. ApplyNoNewSoftware clears both conditions, which ends the reminders.
BOOL CKzumServiceDlg::RemindToday(const RegisteredDevice& record)
{
    if (record.nextremind_date.IsEmpty() || record.Update_status.CompareNoCase("1") != 0) return FALSE;
    time_t remind = 0;
    // A remind date that cannot be read is due: the reminder then sets a proper one.
    if (ParseDate(record.nextremind_date, remind) && time(nullptr) < remind) return FALSE;
    Log(m_pLog, LOG_KZUM, "The device needs to be reminded today");
    return TRUE;
}

// The two flags are not symmetrical: without setCheckDate the old check date stays, but without
// setRemindDate the remind date is erased. It takes m_dataLock itself and changes memory only;
// callers follow it with UpdateRegRecord to save the dates.
void CKzumServiceDlg::UpdateCheckRemindDate(RegisteredDevice* record, BOOL setCheckDate, BOOL setRemindDate)
{
    if (!record) {
        Log(m_pLog, LOG_KZUM, "CKzumServiceDlg::UpdateCheckRemindDate: record is NULL, can't to update");
        return;
    }
    time_t now = time(nullptr);
    CSingleLock hold(m_dataLock);
    if (setCheckDate) record->lastpasscheck_date = DateText(now);
    // The stored day begins at midnight, so a check at 15:00 on the 1st makes the reminder due
    // from 00:00 on the 8th, somewhat less than seven full days later.
    record->nextremind_date = setRemindDate ? DateText(now + kRemindAfter) : CString();
}

// Merges the in-memory record into a fresh copy from the file instead of writing it whole. A
// device whose line is gone is not brought back, since neither the read nor UpdateRecord adds a
// line. m_dataLock is not held during the file work, so readers of the shared records do not wait
// for the disk.
BOOL CKzumServiceDlg::UpdateRegRecord(RegisteredDevice& record)
{
    CDeviceListFile store(TRUE, m_env.tray.programFolder);
    RegisteredDevice stored;
    if (!Retry3([&] { return store.GetRegRecord(record.serial_num, stored); })) {
        LogAlways(m_pLog, LOG_KZUM, "The device is not in file, may be deleted");
        return FALSE;
    }
    {
        CSingleLock hold(m_dataLock);
        record.nick_name = record.model_name + "-" + record.serial_num;
    }
    // Just these six fields come from memory. The version fields, serial type, registration date
    // and counter stay as the file has them.
    stored.model_name = record.model_name;
    stored.nick_name = record.nick_name;
    stored.lastpasscheck_date = record.lastpasscheck_date;
    stored.nextremind_date = record.nextremind_date;
    stored.Warranty_status = record.Warranty_status;
    stored.Update_status = record.Update_status;
    if (!Retry3([&] { return store.UpdateRecord(record.serial_num, stored); })) {
        LogAlways(m_pLog, LOG_KZUM, "Update the record fails, serial num:%s, name:%s",
                  platform::LogText(record.serial_num).GetString(), platform::LogText(record.nick_name).GetString());
        return FALSE;
    }
    LogRecord(m_pLog,
              "--UpdateRegRecord():nick_name(%s) serial_num(%s) serial_type(%s) model_name(%s) Warranty_status(%s) "
              "Update_status(%s) reg_date(%s)  lastpasscheck_date(%s) nextremind_date(%s) remind_cnt(%d)",
              record);
    return TRUE;
}

// Spaces out successive server checks. NewSoftwareCheck sets m_bPauseBeforeCheck after a check,
// and both passes clear it before they start, so the first device is checked at once. Waiting on
// m_stop ends the pause as soon as the program stops; false then tells the caller to skip the
// check. The length is m_env.checkPauseMs, whatever the log text says.
bool CKzumServiceDlg::PauseBeforeNextCheck()
{
    if (!m_bPauseBeforeCheck) return true;
    Log(m_pLog, LOG_KZUM, "A device has been checked, sleep 2 minutes to check next device");
    bool stopped = WaitForSingleObject(m_stop.get(), m_env.checkPauseMs) == WAIT_OBJECT_0;
    m_bPauseBeforeCheck = FALSE;
    return !stopped;
}

// Order matters: status and dates are set in memory, then saved, and only a saved record reaches
// the remind lists. The first lock is closed before UpdateCheckRemindDate, which takes the same
// one.
void CKzumServiceDlg::ApplyNewSoftware(RegisteredDevice& record)
{
    Log(m_pLog, LOG_KZUM, "The device has new software available");
    {
        CSingleLock hold(m_dataLock);
        record.Update_status = "1";
    }
    UpdateCheckRemindDate(&record, TRUE, TRUE);
    Log(m_pLog, LOG_KZUM, "Updating <Update_status><last update date><remind date> ... to the file");
    BOOL written = UpdateRegRecord(record);
    CSingleLock hold(m_dataLock);
    if (!written) {
        Log(m_pLog, LOG_KZUM, "Failed to update the record to the file");
        // A record that could not be saved, for example because its line was deleted meanwhile, is
        // not announced: it is not added to today's list, and an earlier entry in the total list
        // is taken out.
        if (m_DevicesWithNewSoftware.erase(record.serial_num))
            Log(m_pLog, LOG_KZUM, "Delete the device from the total remind list");
        return;
    }
    Log(m_pLog, LOG_KZUM, "Add device(%s) to today remind list", platform::LogText(record.nick_name).GetString());
    // Both lists hold the address of the shared record, not a copy, so the record must stay alive
    // as long as its entries. emplace leaves an existing entry for the same serial number as it
    // is.
    m_DevicesToRemindToday.emplace(record.serial_num, &record);
    if (m_DevicesWithNewSoftware.emplace(record.serial_num, &record).second)
        Log(m_pLog, LOG_KZUM, "Add device(%s) to total remind list", platform::LogText(record.nick_name).GetString());
    else
        Log(m_pLog, LOG_KZUM, "Device already exists total remind list");
    m_bRecordChanged = FALSE;
}

// Saves today's check date and erases the remind date, so the device rests until NeedWarrantyCheck
// finds it due again. The status is rewritten only when it was "1"; an empty one stays empty.
void CKzumServiceDlg::ApplyNoNewSoftware(RegisteredDevice& record)
{
    Log(m_pLog, LOG_KZUM, "The device has no new software");
    if (record.Update_status.CompareNoCase("1") == 0) {
        CSingleLock hold(m_dataLock);
        record.Update_status = "0";
        m_bRecordChanged = TRUE;
    }
    UpdateCheckRemindDate(&record, TRUE, FALSE);
    UpdateRegRecord(record);
    // TRUE either from the status change above or from CheckNewSoftware. The entry is dropped
    // whether or not the write succeeded.
    if (m_bRecordChanged) {
        CSingleLock hold(m_dataLock);
        m_DevicesWithNewSoftware.erase(record.serial_num);
        m_bRecordChanged = FALSE;
    }
}

// Asks about one device and passes the answer on: 0 means new software, 1 means none, anything
// else is an error. It does not test the warranty itself; StartCheckThread does so beforehand, and
// RegisterDevice stores a new device as in warranty. A stop during the pause returns with the
// record unchanged.
void CKzumServiceDlg::NewSoftwareCheck(RegisteredDevice& record)
{
    if (!PauseBeforeNextCheck()) return;
    const RegisteredDevice& r = record;
    Log(m_pLog, LOG_KZUM, "Start to do warranty check of device: %s with serial number: %s",
        platform::LogText(r.nick_name).GetString(), platform::LogText(r.serial_num).GetString());
    Log(m_pLog, LOG_KZUM, "The device is in warranty, starting to check new software");
    Log(m_pLog, LOG_KZUM, "--NewSoftwareCheck():send below infor to server");
    Log(m_pLog, LOG_KZUM,
        "--BP_Flex(%s),BP_Software(%s),AP_Flex(%s),AP_Version(%s),Bootloader(%s),PRI(%s),AP_Logo(%s),AP_Resource(%s),"
        "AP_Securitysetup(%s),AP_Setup(%s),Kjava(%s),Langpack(%s),AP_Rofs(%s),AP_Rofs2(%s)",
        platform::LogText(r.BP_Flex).GetString(), platform::LogText(r.BP_Software).GetString(),
        platform::LogText(r.AP_Flex).GetString(), platform::LogText(r.AP_Version).GetString(),
        platform::LogText(r.Bootloader).GetString(), platform::LogText(r.PRI).GetString(),
        platform::LogText(r.AP_Logo).GetString(), platform::LogText(r.AP_Resource).GetString(),
        platform::LogText(r.AP_Securitysetup).GetString(), platform::LogText(r.AP_Setup).GetString(),
        platform::LogText(r.Kjava).GetString(), platform::LogText(r.Langpack).GetString(),
        platform::LogText(r.AP_Rofs).GetString(), platform::LogText(r.AP_Rofs2).GetString());
    // Zero is also the answer for new software, so the assumeNewSoftware path needs no assignment
    // to reach ApplyNewSoftware.
    int result = 0;
    CString message;
    if (m_env.assumeNewSoftware) {
        Log(m_pLog, LOG_KZUM, "debug path(assume new sw available)");
    } else {
        // The service fills an empty model name into a copy; the shared record changes under the lock.
        RegisteredDevice asked = record;
        BOOL changed = m_bRecordChanged;
        // Runs on the copy without m_dataLock, so a slow answer does not block others that need
        // the shared records. Only the model name and the changed flag are carried back.
        CheckNewSoftware(asked, result, message, changed, m_env, m_stop.get());
        CSingleLock hold(m_dataLock);
        record.model_name = asked.model_name;
        m_bRecordChanged = changed;
    }
    // Set after failed checks as well, so the next device waits in either case.
    m_bPauseBeforeCheck = TRUE;
    // An error leaves the check date alone, so a device that was due stays due and a later pass
    // asks again.
    if (result == 0)
        ApplyNewSoftware(record);
    else if (result == 1)
        ApplyNoNewSoftware(record);
    else
        LogAlways(m_pLog, LOG_KZUM, "err :%s", message.GetString());
}

// One pass over the whole list, holding m_csCheck throughout so that a registration waits for its
// end. Each device gets at most one action: a check if due, otherwise a reminder if due. With
// daily passes, a device with new software is checked on day 0, reminded on days 7, 14, 21 and 28,
// and checked again on day 30.
DWORD CKzumServiceDlg::StartCheckThread()
{
    CSingleLock check(m_csCheck);
    Log(m_pLog, LOG_KZUM, "Start check thread:");
    m_bPauseBeforeCheck = FALSE;
    ClearDeviceList();
    if (!ReadDeviceListFromFile()) {
        LogAlways(m_pLog, LOG_KZUM, "StartCheckThread->ReadDeviceListFromFile() failed");
        return 0;
    }
    Log(m_pLog, LOG_KZUM, "m_DevicesWithNewSoftware.size() = %d", AllRemindCount());
    // Without .NET no device is checked. The list is already loaded by now, and m_bCheckRunning is
    // not yet set, so this return has nothing to reset.
    if (!IsDotNetInstalled()) {
        ArmDotNetTimerOnce();
        Log(m_pLog, LOG_KZUM, "Exit the StartCheckThread()");
        return 0;
    }
    m_bCheckRunning = TRUE;
    for (size_t i = 0; i < m_ppDevices.size() && !Stopping(); ++i) {
        RegisteredDevice& record = *m_ppDevices[i];
        LogRecord(m_pLog,
                  "--Get device:nick_name(%s) serial_num(%s) serial_type(%s) model_name(%s) Warranty_status(%s) "
                  "Update_status(%s) reg_date(%s)  lastpasscheck_date(%s) nextremind_date(%s) remind_cnt(%d)",
                  record);
        // Comes first because a device out of warranty gets neither a check nor a reminder, even
        // if an earlier pass found software for it.
        if (record.Warranty_status.CompareNoCase("IN WARRANTY") != 0) {
            Log(m_pLog, LOG_KZUM, "The device is not in warranty, don't need to check again");
        } else if (NeedWarrantyCheck(record)) {
            NewSoftwareCheck(record);
        } else if (RemindToday(record)) {
            {
                CSingleLock hold(m_dataLock);
                m_DevicesToRemindToday.emplace(record.serial_num, &record);
            }
            // Moves the next reminder seven days on but keeps the check date, so reminders do not
            // postpone the next 30-day check.
            UpdateCheckRemindDate(&record, FALSE, TRUE);
            UpdateRegRecord(record);
        } else {
            Log(m_pLog, LOG_KZUM, "The device %s with serial number %s don't need to check",
                platform::LogText(record.nick_name).GetString(), platform::LogText(record.serial_num).GetString());
        }
    }
    m_bPauseBeforeCheck = FALSE;
    // After PostFinish the flag stays TRUE, even though m_csCheck is released just below;
    // RegisterDeviceThread relies on seeing it.
    if (Stopping())
        m_bCheckRunning = FALSE;  // the program is ending: nobody shows this pass
    else
        PostFinish(DEVICE_CHECK_PASS_ENDED);
    check.Unlock();
    Log(m_pLog, LOG_KZUM, "End of checking thread");
    return 0;
}

// FALSE also when the list cannot be read. A registration that follows still makes no duplicate,
// because AddRecord replaces the line of a serial number it finds.
BOOL CKzumServiceDlg::IsDeviceRegistered(const CString& serial)
{
    RegisteredDevice scratch;
    return CDeviceListFile(TRUE, m_env.tray.programFolder).GetRegRecord(serial, scratch);
}

// The check and remind dates stay empty, which makes NeedWarrantyCheck report the device as due.
// The warranty text must match the one StartCheckThread compares with, or the device would be
// passed over.
BOOL CKzumServiceDlg::RegisterDevice()
{
    const ConnectedDeviceInfo& c = m_ConnectedDevice;
    RegisteredDevice r;
    r.model_name = c.model_name;
    r.serial_num = c.serial_num;
    r.serial_type = c.serial_type;
    CopyVersions(c, r);
    r.nick_name = r.model_name + "-" + r.serial_num;
    r.reg_date = DateText(time(nullptr));
    r.remind_cnt = 0;
    r.Update_status = "0";
    r.Warranty_status = "IN WARRANTY";
    if (CDeviceListFile(TRUE, m_env.tray.programFolder).AddRecord(r)) {
        Log(m_pLog, LOG_KZUM, "Register device successfully");
        return TRUE;
    }
    Log(m_pLog, LOG_KZUM, "Fail to register the device(write file failed)");
    return FALSE;
}

// Reads the stored record first and replaces only the version fields, so status, dates and
// nickname survive a reconnect.
BOOL CKzumServiceDlg::UpdateTheDeviceInformation()
{
    const ConnectedDeviceInfo& c = m_ConnectedDevice;
    CDeviceListFile store(TRUE, m_env.tray.programFolder);
    RegisteredDevice r;
    if (!store.GetRegRecord(c.serial_num, r)) {
        LogAlways(m_pLog, LOG_KZUM, "UpdateTheDeviceInformation->GetRegRecord(%s) failed",
                  platform::LogText(c.serial_num).GetString());
        return FALSE;
    }
    CopyVersions(c, r);
    if (store.UpdateRecord(c.serial_num, r)) {
        Log(m_pLog, LOG_KZUM, "Update the device successfully");
        return TRUE;
    }
    Log(m_pLog, LOG_KZUM, "Fail to Update the device(write file failed)");
    return FALSE;
}

// Checks only the device just registered. RegisterDeviceThread calls it directly, with m_csCheck
// held and m_bCheckRunning already TRUE. The lock keeps StartCheckThread from clearing m_ppDevices
// while the newest record is in use.
DWORD CKzumServiceDlg::StartBackgndCheckThread()
{
    CConfigXmlHelper(m_pLog, m_env.tray).SetOption(GeneralOption::KzumDeviceRegistered, 1);
    m_bPauseBeforeCheck = FALSE;
    ClearDeviceList();
    if (!ReadDeviceListFromFile()) {
        LogAlways(
            m_pLog, LOG_KZUM,
            "Device list update fails in CKzumServiceDlg::StartBackgndCheckThread. No device exists. Exit program");
        m_bCheckRunning = FALSE;  // nothing is posted, so the running state ends here
        return 0;
    }
    // AddRecord puts a new serial number at the end of the file, so the last entry is the new
    // device as long as loading keeps the file's order.
    RegisteredDevice* newest = m_ppDevices.empty() ? nullptr : m_ppDevices.back().get();
    if (!newest) {
        LogAlways(m_pLog, LOG_KZUM, "Can not get the new registered device record. Exit program");
        m_bCheckRunning = FALSE;
        return 0;
    }
    LogRecord(m_pLog,
              "--Get device:nick_name(%s) serial_num(%s) serial_type(%s) model_name(%s) Warranty_status(%s) "
              "Update_status(%s) reg_date(%s)     lastpasscheck_date(%s) nextremind_date(%s) remind_cnt(%d)",
              *newest);
    NewSoftwareCheck(*newest);
    m_bPauseBeforeCheck = FALSE;
    PostFinish(DEVICE_CHECK_NEW_DEVICE_ENDED);
    Log(m_pLog, LOG_KZUM, "End of checking SW update for the  new registered device");
    return 0;
}

// Registers the connected phone or refreshes its stored versions, and checks for software only
// after a new registration. The update path and a failed registration post no finish message.
DWORD CKzumServiceDlg::RegisterDeviceThread()
{
    CSingleLock check(m_csCheck);
    const ConnectedDeviceInfo& c = m_ConnectedDevice;
    // Tested only after m_csCheck is obtained, since the wait can last a whole pass.
    if (Stopping()) {
        // The pass this registration waited for ended because the program is ending.
    } else if (IsDeviceRegistered(c.serial_num)) {
        Log(m_pLog, LOG_KZUM, "Device(%s-%s) has been registered,Only need to update the device information",
            platform::LogText(c.model_name).GetString(), platform::LogText(c.serial_num).GetString());
        Log(m_pLog, LOG_KZUM,
            UpdateTheDeviceInformation() ? "Update device information successfully" : "Fail to update the device");
    } else {
        Log(m_pLog, LOG_KZUM, "Device(%s-%s)has NOT been registered yet,try to register the device",
            platform::LogText(c.model_name).GetString(), platform::LogText(c.serial_num).GetString());
        if (!RegisterDevice()) {
            Log(m_pLog, LOG_KZUM, "Fail to register the device(write file failed)");
        } else {
            Log(m_pLog, LOG_KZUM, "Register the device successfully");
            SetFlag(KZUM_FLAG_DEVICE_REGISTERED, 1);
            Log(m_pLog, LOG_KZUM, "Checking whether .NET is installed");
            // The registration stands even without .NET. The device keeps its empty check date, so
            // a later pass will check it.
            if (!IsDotNetInstalled()) {
                ArmDotNetTimerOnce();
                PostFinish(DEVICE_CHECK_REGISTRATION_ONLY);
            } else {
                Log(m_pLog, LOG_KZUM, " .NET is installed,try to do SW check for this device");
                // Can be TRUE although m_csCheck is held here: a pass that has ended leaves the
                // flag set when it posts its finish. The new device then waits for a later pass.
                if (m_bCheckRunning) {
                    Log(m_pLog, LOG_KZUM, "Another checking SW thread is running, exit");
                    PostFinish(DEVICE_CHECK_REGISTRATION_ONLY);
                } else {
                    m_bCheckRunning = TRUE;
                    Log(m_pLog, LOG_KZUM, "Checking SW update for this device");
                    StartBackgndCheckThread();
                }
            }
        }
    }
    // Cleared on every path, including a stop or a failure, and before the lock is released.
    m_bDeviceDataReady = FALSE;
    check.Unlock();
    Log(m_pLog, LOG_KZUM, "End of registering new device thread");
    return 0;
}
