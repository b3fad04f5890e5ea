// CAndroidStateMachine: the routing table's Android lists matched against the phone's USB ids and
// product string, the state bits of a composite phone's arrivals, and the end of the state machine that
// hands the registration data to the update manager.
#include "tray/phone/AndroidStateMachine.h"

#include <cstdlib>

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKUSBDeviceDescriptor.h"
#include "tray/ProductIdList.h"
#include "tray/phone/AndroidRegistration.h"
#include "tray/phone/Phone.h"

namespace {

// The phone's product id and product string through a phone object that only reads descriptors.
bool ReadProduct(QTKDeviceId id, CAppLog* log, WORD& pid, CString& product)
{
    CPhone phone(id, MODE_TC, log);
    const CString text = phone.GetPID();
    if (text.IsEmpty()) return false;
    pid = static_cast<WORD>(std::strtoul(text.GetString(), nullptr, 16));
    product = phone.GetProductString();
    return true;
}

// An entry names the phone when its product id is the phone's and its description, never empty, is part
// of the phone's product string.
bool ListNames(const AndroidPidList& list, WORD pid, const CString& product)
{
    for (const AndroidPidEntry& entry : list)
        if (ProductIdMatches(entry.pid, pid) && !entry.pdesc.IsEmpty() && product.Find(entry.pdesc) >= 0) return true;
    return false;
}

}  // namespace

void CAndroidStateMachine::LoadAndroidProducts()
{
    CRoutingTable table(LogFile(), Env());
    if (table.IsStateMachineEnabled()) table.LoadAndroidPidList(m_androidPids);
}

BOOL CAndroidStateMachine::IsStateMachineEnabled() const
{
    return CRoutingTable(LogFile(), Env()).IsStateMachineEnabled();
}

BOOL CAndroidStateMachine::IsTornelComposite(QTKDeviceId id) const
{
    CAppLog* log = LogFile();
    CRoutingTable table(log, Env());
    CString pids;
    if (!table.IsLoaded())
        LogAlways(log, LOG_PLAIN, "Failed to InitializeXMLDocument");
    else if (!table.GetTornelComposite(pids))
        LogAlways(log, LOG_PLAIN, "Failed to get pid of Tornel Composite");
    if (id == QTK_NO_DEVICE_ID) {
        LogAlways(log, LOG_PLAIN, "Invaid device ID");
        return FALSE;
    }
    if (pids.Trim().IsEmpty()) {
        LogAlways(log, LOG_PLAIN, "Tornel PID in Routing Table is EMPTY!");
        return FALSE;
    }
    QTKUSBDeviceDescriptor descriptor{};
    if (QTKGetUSBDeviceDescriptor(id, &descriptor) != QTK_OK) {
        LogAlways(log, LOG_PLAIN, "Phone PID is empty!");
        return FALSE;
    }
    return ProductIdListHolds(pids, descriptor.idProduct);
}

BOOL CAndroidStateMachine::IsKnownAndroidDevice(QTKDeviceId id) const
{
    WORD pid = 0;
    CString product;
    return ReadProduct(id, LogFile(), pid, product) && ListNames(m_androidPids, pid, product);
}

BOOL CAndroidStateMachine::IsPwxMsdDevice(QTKDeviceId id) const
{
    AndroidPidList devices;
    CRoutingTable(LogFile(), Env()).GetPwxMsdDevices(devices);
    WORD pid = 0;
    CString product;
    return ReadProduct(id, LogFile(), pid, product) && ListNames(devices, pid, product);
}

void CAndroidStateMachine::Reset()
{
    m_androidState = 0;
    m_androidLaunches = 0;
    m_partsRead = 0;
    m_registration = ConnectedDeviceInfo();
}

// A composite Android phone shows its test-command and its Qualcomm interface; each sets its bit.
void CAndroidStateMachine::NoteAndroidInterface(QTKInterfaceType type)
{
    CAppLog* log = LogFile();
    Log(log, LOG_STATE_MACHINE, " Tornel Android CDMA products connected, eInterface is: %d", static_cast<int>(type));
    Log(log, LOG_STATE_MACHINE, " state is 0x%x", m_androidState);
    if (type == QTK_INTF_TEST_COMMAND) {
        Log(log, LOG_STATE_MACHINE, "MODE_TC: state is 0x%x", m_androidState);
        m_androidState |= kAndroidTcSeen;
    } else if (type == QTK_INTF_QC) {
        Log(log, LOG_STATE_MACHINE, " Tornel Android QC interface was captured");
        m_androidState |= kAndroidQcSeen;
    } else {
        Log(log, LOG_STATE_MACHINE, "Neither QC or TC");
    }
}

void CAndroidStateMachine::LaunchEnded(const AndroidLaunchEnd& end)
{
    --m_androidLaunches;
    if (end.finish) FinishAndroidStateMachine(end);
}

void CAndroidStateMachine::FinishAndroidStateMachine(const AndroidLaunchEnd& end)
{
    if (!end.composite) {
        if (end.partRead) m_host.SetConnectedDevice(end.read);
        m_host.RegisterAndroidPhone();
        return;
    }
    if (end.partRead) {
        CopyAndroidFields(end.partRead == kAndroidQcSeen ? AndroidReads::QualcommPart : AndroidReads::TestCommandPart,
                          end.read, m_registration);
        m_partsRead |= end.partRead;
    }
    if (m_androidState != kAndroidBothSeen) return;
    const bool whole = m_partsRead == kAndroidBothSeen;
    // The other interface's reads still run: their end finishes the state machine.
    if (!whole && m_androidLaunches > 0) return;
    // Both writes are meant, as the product has always logged them: one as the data read whole go to
    // the update manager, one at the state machine's end, which a phone read only in part reaches too.
    if (whole) {
        LogAlways(LogFile(), LOG_PLAIN, " Both information were collected and ready to launch KZUM ");
        m_host.SetConnectedDevice(m_registration);
    }
    LogAlways(LogFile(), LOG_PLAIN, " Both information were collected and ready to launch KZUM ");
    m_host.RegisterAndroidPhone();
    m_androidState = 0;
    m_partsRead = 0;
    m_registration = ConnectedDeviceInfo();
}
