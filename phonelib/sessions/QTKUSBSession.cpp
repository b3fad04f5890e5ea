// The USB driver session: interface records over the maker's driver, descriptors, the product
// string marks of blank boot devices and the test-command index.
#include "phonelib/sessions/QTKUSBSession.h"

#include "phonelib/core/QTKInterfaceNames.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/sessions/QTKTIBootProtocol.h"
#include "phonelib/sessions/QTKUSBSessionCommon.h"
#include "platform/device/DeviceApi.h"
#include "platform/log/LogText.h"
#include "tcutil/TCIInterface.h"

#include <cstring>

using platform::device::Api;
using platform::device::UniqueDeviceHandle;

namespace {
constexpr int kBootAttempts = 4;
constexpr DWORD kBootIoTimeoutMs = 2000;
constexpr DWORD kBootReplyBytes = 128;

// The caller owns the returned handle and has to check it for failure.
HANDLE OpenInterface(const CString& link)
{
    return Api().CreateFileA(link, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}
}  // namespace

CQTKUSBSession::CQTKUSBSession()
{
    SetDeviceId(0);
    SetSessionType(QTK_SESSION_USB);
    SetTCIProtocolNumber(0);
    SetConnectionKind(QTK_CONNECTION_USB);
}

CQTKUSBSession::~CQTKUSBSession()
{
    CloseAllInterfaces();
    // Only the instance this session set up: one parked in the trash may end after a newer phone
    // took its device id, and still frees its own.
    if (m_deviceIdGiven) TCIReleaseFor(GetDeviceId(), this);
}

int CQTKUSBSession::Initialize(const QTKDeviceSessionInfo& info)
{
    // Lets the destructor release the TCI instance. A session that was never initialized still has
    // the constructor's id 0 and must not release anything under it.
    m_deviceIdGiven = true;
    return CQTKSession::Initialize(info);
}

QTKInterfaceType CQTKUSBSession::AddInterface(const CString& link, const CString& description)
{
    CQTKSingleLock lock(m_interfaceLock);
    // Drops the descriptor of an earlier interface, so SetTCIProtocol cannot derive the
    // test-command index from the wrong one.
    m_descriptorPending = false;
    // Ends as the index of the matching record, or as the list size when there is none: with three
    // records and a new link it is 3, which is also where the new record goes. Only the log line
    // uses it.
    int walked = 0;
    QTKInterfaceType type = QTK_INTF_UNDEFINED;
    bool found = false;
    for (; walked < m_interfaces.GetSize(); ++walked) {
        if (m_interfaces[walked].m_symbolicLink.CompareNoCase(link) == 0) {
            type = m_interfaces[walked].m_interfaceType;
            found = true;
            break;
        }
    }
    if (!found) {
        HANDLE h = OpenInterface(link);
        if (h != INVALID_HANDLE_VALUE && h != nullptr) {
            CQTKInterfaceInfo info(link, description, reinterpret_cast<QTKHandle>(h),
                                   QTKInterfaceNameToType(description));
            // The type comes from the description, so the interface is recorded with it even when
            // the descriptor cannot be read.
            type = info.m_interfaceType;
            if (GetInterfaceDescriptor(info.m_handle, m_descriptor)) {
                // Offsets into the standard 9-byte USB interface descriptor, whose first two bytes
                // are its length and type.
                info.m_interfaceNumber = m_descriptor[2];
                info.m_alternateSetting = m_descriptor[3];
                info.m_numEndpoints = m_descriptor[4];
                info.m_interfaceClass = m_descriptor[5];
                info.m_interfaceSubClass = m_descriptor[6];
                info.m_interfaceProtocol = m_descriptor[7];
                m_descriptorPending = true;
            }
            m_interfaces.Add(info);
        }
    }
    QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "|iR9V|[%d] - (%d), %s", walked, type,
           platform::LogText(description).GetString());
    return type;
}

int CQTKUSBSession::CloseInterface(CString description)
{
    CQTKSingleLock lock(m_interfaceLock);
    Lock();
    int result = qtk::sessions::CloseRecordByDescription(m_interfaces, description);
    Unlock();
    return result;
}

bool CQTKUSBSession::RemoveAllInterfaces()
{
    // Under the interface lock: readers of the list on other threads must not see it shrink.
    CQTKSingleLock lock(m_interfaceLock);
    // Walks backwards so that RemoveAt does not shift records still to be visited. Each handle is
    // closed before its removal is broadcast, and the type is read before the record goes.
    for (int i = m_interfaces.GetSize() - 1; i >= 0; --i) {
        qtk::sessions::CloseDeviceHandle(m_interfaces[i].m_handle);
        qtk::sessions::BroadcastRemoval(GetDeviceId(), m_interfaces[i].m_interfaceType);
        m_interfaces.RemoveAt(i);
    }
    m_interfaces.RemoveAll();
    return true;
}

void CQTKUSBSession::CloseAllInterfaces()
{
    CQTKSingleLock lock(m_interfaceLock);
    // Unlike RemoveAllInterfaces, this closes the handles without broadcasting a removal.
    for (const CQTKInterfaceInfo& info : m_interfaces) qtk::sessions::CloseDeviceHandle(info.m_handle);
    m_interfaces.RemoveAll();
}

bool CQTKUSBSession::GetInterfaceDescriptor(CString link, BYTE* descriptor9, int)
{
    // A handle of its own, closed on return, so the link needs no interface record. The interface
    // number argument is not used.
    UniqueDeviceHandle h(OpenInterface(link));
    if (!h) {
        QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "CQTKUSBSession::GetInterfaceDescriptor - Could not create file handle");
        return false;
    }
    return GetInterfaceDescriptor(reinterpret_cast<QTKHandle>(h.get()), descriptor9);
}

void CQTKUSBSession::SetProductString(CString product)
{
    // The first non-empty product string stays; later ones are ignored. Marks have to go through
    // ReplaceProductString, which skips this test.
    if (GetProductString().IsEmpty()) CQTKSession::SetProductString(product);
}

void CQTKUSBSession::SetTCIProtocol(CString& link)
{
    // Lowers the caller's own string, as link is a reference.
    link.MakeLower();
    if (m_descriptorPending) {
        // Class 0xFF (vendor specific) with subclass 3 makes the interface number the index: bytes
        // 2, 5 and 6 of 1, 0xFF and 3 give 1, while subclass 1 gives TCMD_INDEX_NONE.
        SetTCMDIndex(m_descriptor[5] == 0xFF && m_descriptor[6] == 3 ? m_descriptor[2] : TCMD_INDEX_NONE);
        QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBSession::SetTCIProtocol - TCMD index = %d",
               GetTCMDIndex());
        // Each descriptor is used once. A further call, or one after AddInterface met a known
        // link, leaves the index as it is.
        m_descriptorPending = false;
    }
    CQTKSession::SetTCIProtocol(link);
    QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKUSBSession::SetTCIProtocol - tdb = %d",
           GetTCIProtocol());
}

bool CQTKUSBSession::TryBootAsicId(QTKHandle handle)
{
    const BYTE request[] = {'<', 'i'};
    DWORD written = sizeof(request);
    if (!WriteData(handle, 2, request, written, kBootIoTimeoutMs)) return false;
    // One byte longer than the read may fill, so even a full 128-byte reply is followed by a zero.
    BYTE reply[kBootReplyBytes + 1] = {};
    DWORD length = kBootReplyBytes;
    if (ReadData(handle, 2, reply, length, kBootIoTimeoutMs, 0) != QTK_OK) return false;
    CQTKTIBootProtocol codec;
    TIBootReply parsed;
    // ParseResponse takes the received length and the expected kind from this structure, so both
    // are set before the call.
    parsed.length = length;
    parsed.kind = TIBOOT_KIND_ASIC_ID;
    if (codec.ParseResponse(reply, &parsed) != TIBOOT_OK) {
        QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE,
               "CQTKUSBSession::UpdateProductString - Unexpected packet size.");
        return false;
    }
    // SetProductString would ignore the new text because the string is already filled. "LOCOSTO"
    // becomes "S Blank LOCOSTO" when IsSecure gives 1, otherwise "NS Blank LOCOSTO".
    ReplaceProductString(CString(codec.IsSecure() == 1 ? "S Blank " : "NS Blank ") + GetProductString());
    return true;
}

void CQTKUSBSession::UpdateProductString()
{
    QTKHandle handle = FindInterfaceHandle("Corvalin Boot");
    if (handle == QTK_INVALID_HANDLE) handle = FindInterfaceHandle("FLASHBVY");
    // Without either boot interface the product string stays unmarked.
    if (handle == QTK_INVALID_HANDLE) return;
    const CString product = GetProductString();
    if (product.Find("LOCOSTO") >= 0) {
        // Stops at the first success; after four failures the string is left as it was.
        for (int attempt = 0; attempt < kBootAttempts && !TryBootAsicId(handle); ++attempt) {
        }
    } else if (product.Find("MONAHANS") >= 0) {
        // The search keeps a second call from adding the mark twice.
        if (product.Find("Blank") < 0) ReplaceProductString("Blank " + product);
    } else {
        const int none = -1;
        int listed = none;
        // The product string itself is the settings key. Since listed starts at -1, a product
        // without an entry counts as not listed, and so does an entry of 0.
        CQTKSettings::GetIntWithDefault("TI_OMAP_CHIPSETS", product, &none, listed);
        if (listed <= 0)
            QTKLog(GetDeviceId(), QTK_LOG_ERROR, QTK_LOGCAT_CORE,
                   "CQTKUSBSession::UpdateProductString - Could not read ini option for Product String "
                   "descriptor(%s)",
                   platform::LogText(product).GetString());
        // OMAP24 products are marked even when not listed: "OMAP2430" without an entry logs the
        // error above and still becomes "Blank OMAP2430".
        if (listed > 0 || product.Find("OMAP24") >= 0)
            ReplaceProductString("Blank " + product);
        else
            QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE,
                   "CQTKUSBSession::UpdateProductString - Failed to update Product String.");
    }
    QTKLog(GetDeviceId(), QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "Updated product string - %s",
           platform::LogText(GetProductString()).GetString());
}

CString CQTKUSBSession::GetSessionName()
{
    return m_ownSessionName;
}

void CQTKUSBSession::SetSessionName(CString name)
{
    // Kept in this class's own field, which GetSessionName reads, so the two overrides belong
    // together.
    m_ownSessionName = name;
}

int CQTKUSBSession::GetConnectionKind()
{
    // Answers from this class's own field, not from the value the constructor passes to
    // SetConnectionKind.
    return m_ownConnectionKind;
}
