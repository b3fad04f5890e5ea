// CPhone: the tray program's handle on one connected phone. It reads the phone's identity by AT
// commands over the phone's communication interface (with the accessory handshake) or by named test
// commands, SEEM elements included, through the phone library. One thread at a time uses an object.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "phonelib/api/QTKTypes.h"
#include "platform/afx/AfxObject.h"
#include "platform/afx/AfxString.h"
#include "tray/AppLog.h"
#include "tray/TrayMessages.h"
#include "tray/phone/PhoneAccess.h"
#include "tray/phone/SeemElement.h"

// How the program talks to a phone.
enum PhoneMode : BYTE {
    MODE_NONE = 0,
    MODE_AT = 1,  // AT commands over the communication interface
    MODE_TC = 2,  // named test commands; SEEM elements by "RDELEM"
    MODE_QC = 4,  // Qualcomm diagnostic interface (CPhoneAndroidQC)
};

constexpr LONG PHONE_STATE_REMOVED = 4;

// Names of the phone's interfaces and the texts of failed and missing values.
namespace phone {
extern const char* const kCommunicationInterface;  // "Corvalin Communication Interface"
extern const char* const kAccessoryInterface;      // "Corvalin_Accessory"
extern const char* const kTestCommandInterface;    // "Corvalin_Test_Command"
extern const char* const kTestCommandLookupName;   // "Corvalin Test Command"
extern const char* const kOk;                      // "OK"
extern const char* const kError;                   // "ERROR": the read failed
extern const char* const kNotAvailable;            // "N/A": the phone has no value
}  // namespace phone

// One frame of the accessory handshake; written with payload length + 4 bytes.
#pragma pack(push, 1)
struct AccessoryPacket {
    BYTE flags;         // 0x00 or 0x10
    BYTE byte1;         // 0xFF (0x30 in the last packet)
    BYTE byte2;         // 0x00
    BYTE lengthLess1;   // payload length - 1
    BYTE payload[255];  // the first byte of a received one is its message id
};
#pragma pack(pop)
static_assert(sizeof(AccessoryPacket) == 259);

// Status of one element read: only kElementReadOk is success.
constexpr int kElementReadOk = 87;
constexpr int kElementReadEmpty = 96;
constexpr int kElementReadTooLong = 93;

class CPhone : public CObject {
    DECLARE_DYNAMIC(CPhone)
public:
    // In MODE_AT the phone is asked at once to take AT commands ("AT+MODE=2"). The presence, when
    // given, is the arrival's removal mark.
    CPhone(QTKDeviceId deviceId, BYTE mode, CAppLog* log, PhonePresencePtr presence = nullptr);
    ~CPhone() override;
    CPhone(const CPhone&) = delete;
    CPhone& operator=(const CPhone&) = delete;

    // A whole element; 0xFFFF in offset or length means the default. Record is not used.
    virtual int ReadSeemElement(CSeemElement* element, WORD record, WORD offset, WORD length);
    // One "RDELEM": length is the asked-for count; after a reply too long for it, its real length.
    virtual int ReadElement(WORD elementId, WORD record, WORD offset, WORD& length, BYTE* out);
    virtual WORD GetMaxElementChunk();
    virtual WORD GetElementReadLength(const CSeemElement* element);
    virtual void WideBytesToText(CString& text, const BYTE* bytes, int length, WORD elementId);
    virtual BOOL IsATMode();
    // One AT exchange: the whole reply, or "ERROR".
    virtual void SendCommand(CString& reply, const char* format, ...) __attribute__((format(printf, 3, 4)));
    // One test command with retries: the library's code, 34 when the test-command interface is missing.
    virtual QTKResultCode SendTC(const char* command, const BYTE* data, int dataLength, BYTE* response,
                                 int* responseLength, WORD tries, WORD intervalMs, DWORD timeoutMs);
    virtual void SetName(const CString& name);
    virtual void SetATMode();
    virtual void ResetInterfaceName();
    virtual CString GetIMEI();
    virtual CString GetSWVersion();
    virtual CString GetSWReleaseDetails();
    virtual CString GetPhoneModel();
    virtual CString GetFlex();
    // The raw write and read of one AT command: the reply when it holds "OK" or "ERROR", else "".
    virtual CString SendAndReceive(QTKHandle handle, const CString& command);

    CString GetPID();
    CString GetVID();
    CString GetProductString();
    CString GetCarrier();
    CString GetPhoneNumber();
    BYTE LeaveATMode(BYTE target);
    BOOL AccessoryHandshake(QTKDeviceId deviceId, QTKHandle handle);
    static AccessoryPacket NewAccessoryPacket(BYTE flags, BYTE byte1, BYTE byte2, const BYTE* payload, int length);
    BOOL WritePacket(QTKDeviceId deviceId, QTKHandle handle, const BYTE* bytes, DWORD length);
    BOOL ReadPacket(QTKDeviceId deviceId, QTKHandle handle, std::vector<BYTE>& bytes);
    void PumpMessages();
    void IsDisconnected();
    // Nine bytes of a mobile identity: the Luhn digit over the first 14 digits replaces the stored one.
    static void ComputeImeiCheckDigit(BYTE bytes[9]);
    static CString BytesToHexText(const BYTE* bytes, int length);

    BYTE GetMode() const { return m_mode; }
    LONG GetState() const { return m_state; }
    QTKDeviceId GetDeviceId() const { return m_deviceId; }
    const CString& GetInterfaceName() const { return m_interfaceName; }
    BOOL IsHandshakeDone() const { return m_handshakeDone; }

protected:
    CAppLog* PhoneLog() const { return m_pLog; }
    bool IsRemoved() const { return m_state == PHONE_STATE_REMOVED; }
    void NoteRemoved();
    // The exchange's pauses: they end at once when the arrival is marked removed (the phone went, or
    // the program ends).
    void Pause(DWORD ms);
    // The cached element, read on first use; nullptr (and nothing cached) when the read failed.
    CSeemElementString* CachedStringElement(std::unique_ptr<CSeemElementString>& slot, WORD id, WORD length,
                                            const char* failure);

private:
    void SendCommandV(CString& reply, const char* format, va_list args);
    bool FindCommandHandle(QTKHandle& handle);
    bool HandshakeStep(QTKDeviceId deviceId, QTKHandle handle, const AccessoryPacket& packet, int payloadLength,
                       BYTE expectedId, DWORD waitMs);
    bool ReadUsbIds();
    QTKResultCode SendTCOnce(QTKHandle handle, const char* command, const BYTE* data, int dataLength, BYTE* response,
                             int* responseLength, DWORD timeoutMs);
    CString UnsupportedMode(const char* result);

    BYTE m_mode;
    CString m_interfaceName;
    BYTE m_handshakeDone = 0;
    CString m_name;
    QTKDeviceId m_deviceId;
    LONG m_state = 0;
    CString m_vendorId;
    CString m_productId;
    CAppLog* m_pLog;
    DWORD m_atInitialised = 0;
    std::unique_ptr<CSeemElementBlock> m_pseemIMEI;
    std::unique_ptr<CSeemElementString> m_flexElement;
    std::unique_ptr<CSeemElementString> m_modelElement;

    // Our own.
    PhonePresencePtr m_presence;
    PhoneAccessSettings m_settings;
};
