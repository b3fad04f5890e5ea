// CCurrentPhone and the registration of Android phones by the update manager: whether the routing
// table lists the phone for it and the reads, on the Android-launch thread, and each launch's end, which
// goes to the state machine on the dialog's thread while the phone is still current.
#include "tray/phone/CurrentPhone.h"

#include "platform/log/LogText.h"
#include "tray/phone/AndroidRegistration.h"
#include "tray/phone/PhoneAndroidQC.h"
#include "tray/phone/PhoneDataCollection.h"

BOOL CCurrentPhone::FindKzumDevice(const PhoneWork& work)
{
    CAppLog* log = LogFile();
    Log(log, LOG_KZUM, "Detect an android device. Checking Android device");
    if (!m_host.IsRemindOn()) return FALSE;
    if (!IsStillCurrent(work)) {
        LogAlways(log, LOG_KZUM, "%s", kRemovedBeforeImei);
        return FALSE;
    }
    CString product = CPhoneAndroid(work.id, work.mode, log, work.presence).GetProductString();
    if (product.CompareNoCase(phone::kError) == 0 || product.CompareNoCase(phone::kNotAvailable) == 0) {
        Log(log, LOG_PLAIN, "strModelName invalid");
        return FALSE;
    }
    product.MakeLower();
    CStringArray descriptions;
    CRoutingTable(log, Env()).GetKzumDescriptions(descriptions);
    for (CString description : descriptions) {
        description.MakeLower();
        if (product.Find(description) < 0) continue;
        Log(log, LOG_KZUM, "Find device(%s) in Routing table(%s)", platform::LogText(product).GetString(),
            description.GetString());
        return TRUE;
    }
    return FALSE;
}

void CCurrentPhone::CollectAndroidRegistration(const PhoneWork& work, AndroidLaunchEnd& end)
{
    CAppLog* log = LogFile();
    const auto stillCurrent = [&] { return IsStillCurrent(work); };
    if (!end.composite) {
        if (m_host.IsDeviceDataReady() || !FindKzumDevice(work)) return;
        CPhoneAndroid phone(work.id, work.mode, log, work.presence);
        // A read that the phone's going cut short leaves nothing to register.
        if (!ReadAndroidVersions(AndroidReads::WholePhone, phone, end.read, log, stillCurrent) || !stillCurrent())
            return;
        Log(log, LOG_KZUM, "Gathering android device information successfully");
        end.partRead = CAndroidStateMachine::kAndroidWholeRead;
        return;
    }
    if (!FindKzumDevice(work)) {
        Log(log, LOG_PLAIN, "Not supported valid KZUM device");
        return;
    }
    Log(log, LOG_PLAIN, " Collecting phone information");
    bool read = false;
    if (work.mode == MODE_QC) {
        CPhoneAndroidQC phone(work.id, work.mode, log, work.presence);
        read = ReadAndroidVersions(AndroidReads::QualcommPart, phone, end.read, log, stillCurrent);
    } else if (work.mode == MODE_TC) {
        CPhoneAndroid phone(work.id, work.mode, log, work.presence);
        read = ReadAndroidVersions(AndroidReads::TestCommandPart, phone, end.read, log, stillCurrent);
    }
    if (read && stillCurrent())
        end.partRead =
            work.mode == MODE_QC ? CAndroidStateMachine::kAndroidQcSeen : CAndroidStateMachine::kAndroidTcSeen;
}

void CCurrentPhone::EndAndroidLaunch(const PhoneWork& work, const AndroidLaunchEnd& end)
{
    // A launch that gave nothing back leaves its interface to the other launches' release.
    if (!end.released) m_held.Leave(work.hold);
    RunOnDialogThread([this, end] { m_android.LaunchEnded(end); }, work.generation);
}
