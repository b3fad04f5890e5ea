// Session identity, flags, locks and the operations whose base form is a neutral answer.
#include "phonelib/sessions/QTKSession.h"

#include "phonelib/commands/QTKDiagSupervisor.h"

CQTKSession::CQTKSession() = default;

CQTKSession::~CQTKSession()
{
    // A parked session's device id may already belong to a newer phone: leave its DIAG launcher alone.
    if (m_sessionType == QTK_SESSION_DIAG_MODEM && !IsInTrash()) {
        if (CQTKDiagSupervisor* diag = CQTKDiagSupervisor::GetInstance()) diag->RemoveDevice(m_deviceId);
    }
    for (CQTKDeviceNotification* record : DeviceQ) delete record;
}

int CQTKSession::Initialize(const QTKDeviceSessionInfo& info)
{
    m_TID = info.TID;
    m_serial = info.serial;
    m_productId = info.productId;
    m_deviceId = info.deviceId;
    m_sessionType = info.sessionType;
    m_productString = info.product;
    m_configurationString = info.configuration;
    m_initialized = 1;
    return 0;
}

QTKInterfaceType CQTKSession::AddInterface(const CString&, const CString&)
{
    return QTK_INTF_UNDEFINED;
}

int CQTKSession::CloseInterface(CString)
{
    return QTK_ERR_INTERFACE_NOT_FOUND;
}

bool CQTKSession::RemoveAllInterfaces()
{
    return false;
}

// The base holds no interfaces: the kinds of session that hold them close them in their own overrides.
void CQTKSession::CloseAllInterfaces() {}

bool CQTKSession::SwitchMode(int, const CString&)
{
    return true;
}

// Only a USB session reads its product string again from the device; the others keep the one they have.
void CQTKSession::UpdateProductString() {}

QTKResultCode CQTKSession::ReadData(QTKHandle, int, BYTE*, DWORD&, DWORD, int)
{
    return QTK_ERR_READ_FAILED;
}

bool CQTKSession::WriteData(QTKHandle, int, const BYTE*, DWORD&, DWORD)
{
    return false;
}

bool CQTKSession::GetInterfaceDescriptor(QTKHandle, BYTE*)
{
    return false;
}

bool CQTKSession::GetInterfaceDescriptor(CString, BYTE*, int)
{
    return false;
}

QTKDeviceId CQTKSession::GetDeviceId()
{
    return m_deviceId;
}

void CQTKSession::SetDeviceId(QTKDeviceId deviceId)
{
    m_deviceId = deviceId;
}

void CQTKSession::Reserved21() {}
void CQTKSession::Reserved22() {}

int CQTKSession::IsInitialized()
{
    return m_initialized;
}

void CQTKSession::Reserved24() {}

CString CQTKSession::GetProductString()
{
    return m_productString;
}

void CQTKSession::SetProductString(CString product)
{
    m_productString = product;
}

void CQTKSession::SetTCIProtocolNumber(int protocol)
{
    m_tciProtocol = protocol;
}

void CQTKSession::ResetTCMDIndex()
{
    m_tcmdIndex = TCMD_INDEX_NONE;
}

void CQTKSession::SetTCMDIndexConfirmed(bool confirmed)
{
    m_tcmdIndexConfirmed = confirmed;
}

bool CQTKSession::IsTCMDIndexConfirmed()
{
    return m_tcmdIndexConfirmed;
}

int CQTKSession::GetTCIProtocol()
{
    return m_tciProtocol;
}

int CQTKSession::GetTCMDIndex()
{
    return m_tcmdIndex;
}

bool CQTKSession::SendTIOMAPCommands(const CString&, QTKHandle)
{
    return false;
}

bool CQTKSession::Lock()
{
    m_queueLock.lock();
    return true;
}

bool CQTKSession::Unlock()
{
    m_queueLock.unlock();
    return true;
}

int CQTKSession::Reserved37()
{
    return 0;
}

void CQTKSession::Reserved38() {}
void CQTKSession::Reserved39() {}

CString CQTKSession::GetSessionName()
{
    return m_sessionName;
}

void CQTKSession::SetSessionName(CString name)
{
    m_sessionName = name;
}

int CQTKSession::GetConnectionKind()
{
    return m_connectionKind;
}

int CQTKSession::WaitforDevice(DWORD, DWORD)
{
    return QTK_ERR_NOT_SUPPORTED;
}

int CQTKSession::ResumeScanningDevice(DWORD, DWORD)
{
    return QTK_ERR_FAILED;
}

int CQTKSession::SuspendScanningDevice(DWORD)
{
    return QTK_ERR_FAILED;
}

int CQTKSession::GetSessionType()
{
    return m_sessionType;
}

void CQTKSession::SetSessionType(int type)
{
    m_sessionType = type;
}

int CQTKSession::GetDevConnectivityInfo(QTKDeviceId, std::uint32_t* out)
{
    if (!out) return QTK_ERR_INVALID_PARAMETER;
    out[0] = static_cast<std::uint32_t>(GetSessionType());
    out[1] = static_cast<std::uint32_t>(GetConnectionKind());
    return 0;
}

bool CQTKSession::IsModemValid(QTKHandle)
{
    return false;
}

bool CQTKSession::IsDeviceValid(const CString&)
{
    return false;
}

int CQTKSession::TestModem(QTKHandle)
{
    return 0;
}

bool CQTKSession::ActiveDiagMode(CString)
{
    return false;
}

bool CQTKSession::IsInDiagMode(const CString&)
{
    return false;
}

bool CQTKSession::IsBusy()
{
    CQTKSingleLock lock(m_busyLock);
    return m_busy != 0;
}

void CQTKSession::SetBusy()
{
    CQTKSingleLock lock(m_busyLock);
    m_busy = 1;
}

void CQTKSession::ClearBusy()
{
    CQTKSingleLock lock(m_busyLock);
    m_busy = 0;
}

bool CQTKSession::TrySetBusy()
{
    CQTKSingleLock lock(m_busyLock);
    if (m_busy != 0) return false;
    m_busy = 1;
    return true;
}
