// CPhone: construction, the removal checks, the USB ids and product string, and the small operations.
#include "tray/phone/Phone.h"

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKUSBDeviceDescriptor.h"
#include "platform/log/LogText.h"

// Sets up the object for one connected phone, notices when that phone goes, and reads its USB ids
// and product string through the library. A removal arrives as a thread message or through the
// shared presence mark; IsDisconnected, PumpMessages and Pause turn either into
// PHONE_STATE_REMOVED by way of NoteRemoved. The AT exchange tests that state between its steps,
// so a library call already running is not cut short by it.
IMPLEMENT_DYNAMIC(CPhone, CObject)

namespace phone {
const char* const kCommunicationInterface = "Corvalin Communication Interface";
const char* const kAccessoryInterface = "Corvalin_Accessory";
const char* const kTestCommandInterface = "Corvalin_Test_Command";
const char* const kTestCommandLookupName = "Corvalin Test Command";
const char* const kOk = "OK";
const char* const kError = "ERROR";
const char* const kNotAvailable = "N/A";
}  // namespace phone

// The settings are copied here, so a later SetPhoneAccessSettings does not reach this object.
// SendCommand uses m_settings for its pauses and m_presence to notice a removal, so it has to run
// in the body, after both are set.
CPhone::CPhone(QTKDeviceId deviceId, BYTE mode, CAppLog* log, PhonePresencePtr presence)
    : m_mode(mode),
      m_interfaceName(phone::kCommunicationInterface),
      m_deviceId(deviceId),
      m_pLog(log),
      m_presence(std::move(presence)),
      m_settings(GetPhoneAccessSettings())
{
    if (m_mode != MODE_AT) return;
    CString reply;
    SendCommand(reply, "AT+MODE=2\r");
    Log(m_pLog, LOG_PHONE_INFO, reply.Find(phone::kOk) >= 0 ? "AT+MODE=2 succeed " : "AT+MODE=2 failed ");
    m_atInitialised = 1;
}

CPhone::~CPhone() = default;

WORD CPhone::GetMaxElementChunk()
{
    return 200;
}

BOOL CPhone::IsATMode()
{
    return m_mode == MODE_AT;
}

void CPhone::SetName(const CString& name)
{
    m_name = name;
}

void CPhone::SetATMode()
{
    m_mode = MODE_AT;
}

// FindCommandHandle may have switched the name to the accessory interface; after this call the
// next search starts with the communication interface again.
void CPhone::ResetInterfaceName()
{
    m_interfaceName = phone::kCommunicationInterface;
}

CString CPhone::GetSWReleaseDetails()
{
    return phone::kNotAvailable;
}

CString CPhone::UnsupportedMode(const char* result)
{
    LogAlways(m_pLog, LOG_RAW_PHONE_INFO, "unsupported phone mode [%d]", m_mode);
    return result;
}

// The command goes out before m_mode changes, and the mode becomes the target whatever the phone
// answers.
BYTE CPhone::LeaveATMode(BYTE target)
{
    CString reply;
    SendCommand(reply, "AT+MODE=0\r");
    m_mode = target;
    return m_mode;
}

void CPhone::NoteRemoved()
{
    // Several checks can report the same removal; this keeps it to one log line per object.
    if (m_state == PHONE_STATE_REMOVED) return;
    m_state = PHONE_STATE_REMOVED;
    Log(m_pLog, LOG_PHONE_INFO, "Detect phone is disconnected already.");
}

void CPhone::Pause(DWORD ms)
{
    // A zero pause returns without looking at the presence, so it does not notice a removal.
    if (ms == 0) return;
    if (!m_presence) {
        Sleep(ms);
        return;
    }
    if (m_presence->WaitForRemoval(ms)) NoteRemoved();
}

// Every other message of the thread's queue is dropped on the way.
void CPhone::IsDisconnected()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // A null window handle marks a message posted to the thread itself; the same number sent
        // to a window does not count as a removal.
        if (msg.message == AP_DEVICE_REMOVAL && msg.hwnd == nullptr) {
            NoteRemoved();
            return;
        }
    }
    if (m_presence && m_presence->IsRemoved()) NoteRemoved();
}

// The thread's messages go on to their windows; a removal notice among them is not lost.
void CPhone::PumpMessages()
{
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        // Unlike IsDisconnected, the loop goes on after the notice until the queue is empty.
        if (msg.message == AP_DEVICE_REMOVAL && msg.hwnd == nullptr) NoteRemoved();
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    if (m_presence && m_presence->IsRemoved()) NoteRemoved();
}

// Fills both ids from one descriptor, in lower-case hexadecimal without padding: 0x00AB becomes
// "ab". A failed read leaves both as they were, so an id that is still empty is asked for again at
// the next call.
bool CPhone::ReadUsbIds()
{
    QTKUSBDeviceDescriptor descriptor{};
    if (QTKGetUSBDeviceDescriptor(m_deviceId, &descriptor) != QTK_OK) return false;
    m_productId.Format("%x", descriptor.idProduct);
    m_vendorId.Format("%x", descriptor.idVendor);
    return true;
}

CString CPhone::GetPID()
{
    if (m_productId.IsEmpty()) ReadUsbIds();
    Log(m_pLog, LOG_RAW_PHONE_INFO, "PID is: [%s]", m_productId.GetString());
    return m_productId;
}

CString CPhone::GetVID()
{
    if (m_vendorId.IsEmpty()) ReadUsbIds();
    Log(m_pLog, LOG_RAW_PHONE_INFO, "VID is: [%s]", m_vendorId.GetString());
    return m_vendorId;
}

CString CPhone::GetProductString()
{
    CString text;
    if (QTKGetProductStringDescriptor(m_deviceId, &text) != QTK_OK) return phone::kNotAvailable;
    Log(m_pLog, LOG_RAW_PHONE_INFO, "ProductDescriptor is: [%s]", platform::LogText(text).GetString());
    return text;
}

// Gives two digits and a space for each byte, so {0x0A, 0xFF} becomes "0A FF " with its trailing
// space. Output stops after 20 bytes, and null bytes give "".
CString CPhone::BytesToHexText(const BYTE* bytes, int length)
{
    CString text;
    for (int i = 0; bytes && i < length && i < 20; ++i) text.AppendFormat("%02X ", bytes[i]);
    return text;
}
