// CPhone's AT exchange over the phone's communication interface: the command with its tries, the raw
// packets through the library's data channel, and the accessory handshake before the first command.
#include <algorithm>
#include <cstring>

#include "phonelib/api/QTKApi.h"
#include "tray/phone/Phone.h"

namespace {

// Carries an AT command to the phone and collects its reply. SendCommand formats the text, finds
// an interface handle and calls SendAndReceive up to three times until a reply holds "OK".
// SendAndReceive runs the accessory handshake first and records its success in m_handshakeDone, so
// later commands skip it. Packets pass through WritePacket and ReadPacket, which run the library
// calls under GuardPhoneIo. Removal is checked after each read of a reply and after each try, so a
// phone that has gone ends the exchange early.
constexpr int kCommandTries = 3;
constexpr int kReplyReads = 4;
constexpr int kDataChannel = 2;
constexpr DWORD kPacketTimeoutMs = 10000;
constexpr DWORD kPacketBuffer = 256;
constexpr DWORD kPacketAsk = 254;
constexpr DWORD kWritePiece = 255;
constexpr DWORD kPacketHeader = 4;

bool IsComplete(const CString& reply)
{
    return reply.Find(phone::kOk) >= 0 || reply.Find(phone::kError) >= 0;
}

// The message id of a received packet; 0 (no message has it) when the packet is too short to carry one.
BYTE MessageId(const std::vector<BYTE>& packet)
{
    // The id is the first payload byte, right after the four header bytes, so a packet needs at
    // least five bytes to have one.
    return packet.size() > kPacketHeader ? packet[kPacketHeader] : 0;
}

}  // namespace

void CPhone::SendCommand(CString& reply, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    SendCommandV(reply, format, args);
    va_end(args);
}

// The interface the exchange runs on; a phone in accessory mode shows the other one.
bool CPhone::FindCommandHandle(QTKHandle& handle)
{
    if (QTKFindInterfaceHandle(m_deviceId, m_interfaceName, &handle) == QTK_OK) return true;
    // The switched name is kept, even when the second search fails too. The next command therefore
    // starts with the interface tried last, and SendCommandV can tell from the name which one the
    // handle belongs to.
    m_interfaceName =
        m_interfaceName == phone::kAccessoryInterface ? phone::kCommunicationInterface : phone::kAccessoryInterface;
    if (QTKFindInterfaceHandle(m_deviceId, m_interfaceName, &handle) == QTK_OK) return true;
    LogAlways(m_pLog, LOG_RAW_PHONE_INFO, "Do NOT find interface handle for device[id=%d, interface=%s] ", m_deviceId,
              m_interfaceName.GetString());
    return false;
}

void CPhone::SendCommandV(CString& reply, const char* format, va_list args)
{
    CString command;
    command.FormatV(format, args);
    // Set before anything can fail, so every early return below leaves "ERROR" as the reply.
    reply = phone::kError;
    QTKHandle handle = QTK_INVALID_HANDLE;
    if (!FindCommandHandle(handle)) return;
    // A command that is empty or lacks its closing carriage return is never sent.
    if (command.IsEmpty() || command[command.GetLength() - 1] != '\r') return;
    CString last;
    // Only "OK" ends the tries early; an "ERROR" from the phone is tried again, and the last try's
    // result counts.
    for (int i = 0; i < kCommandTries && last.Find(phone::kOk) < 0; ++i) {
        // Only the communication interface carries AT commands; on the other, the tries yield nothing.
        if (m_interfaceName == phone::kCommunicationInterface) last = SendAndReceive(handle, command);
        IsDisconnected();
        if (IsRemoved()) break;
    }
    // An empty result means no complete reply came, and the "ERROR" set above stands.
    if (!last.IsEmpty()) reply = last;
}

CString CPhone::SendAndReceive(QTKHandle handle, const CString& command)
{
    if (!m_handshakeDone) {
        m_handshakeDone = AccessoryHandshake(m_deviceId, handle) ? 1 : 0;
        // The flag stays 0 after a failed handshake, so the next try begins the handshake anew.
        if (!m_handshakeDone) return CString();
    }
    const BYTE* bytes = reinterpret_cast<const BYTE*>(command.GetString());
    // Long commands go out in pieces of at most 255 bytes: 300 bytes are sent as 255 and then 45.
    for (DWORD at = 0, total = static_cast<DWORD>(command.GetLength()); at < total; at += kWritePiece)
        WritePacket(m_deviceId, handle, bytes + at, std::min(kWritePiece, total - at));
    Pause(m_settings.writeWaitMs);
    CString reply;
    // A reply may be spread over several packets, so the pieces are joined until "OK" or "ERROR"
    // appears. With the default settings, four reads without either add 300 + 4 * 1000 = 4300 ms
    // of pauses to the time of the reads themselves.
    for (int i = 0; i < kReplyReads; ++i) {
        std::vector<BYTE> packet;
        if (ReadPacket(m_deviceId, handle, packet))
            reply += CString(reinterpret_cast<const char*>(packet.data()), static_cast<int>(packet.size()));
        IsDisconnected();
        // A complete reply is kept even if the phone has just gone; an incomplete one is given up
        // without a further pause.
        if (!IsComplete(reply) && IsRemoved()) break;
        Pause(m_settings.readWaitMs);
        if (IsComplete(reply) || IsRemoved()) break;
    }
    return IsComplete(reply) ? reply : CString();
}

AccessoryPacket CPhone::NewAccessoryPacket(BYTE flags, BYTE byte1, BYTE byte2, const BYTE* payload, int length)
{
    AccessoryPacket packet{};
    // Keeps length - 1 within one byte and the copy within the payload. A length of 0 is raised to
    // 1, so a payload that is not null must hold at least one byte.
    length = std::clamp(length, 1, static_cast<int>(sizeof(packet.payload)));
    packet.flags = flags;
    packet.byte1 = byte1;
    packet.byte2 = byte2;
    packet.lengthLess1 = static_cast<BYTE>(length - 1);
    if (payload) std::memcpy(packet.payload, payload, static_cast<size_t>(length));
    return packet;
}

// Sends the same bytes at most twice. The count is set again for each attempt because the library
// receives it by pointer and may change it.
BOOL CPhone::WritePacket(QTKDeviceId deviceId, QTKHandle handle, const BYTE* bytes, DWORD length)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        DWORD n = length;
        const QTKResultCode r = GuardPhoneIo(
            m_pLog, [&] { return QTKWriteData(deviceId, handle, kDataChannel, bytes, &n, kPacketTimeoutMs); });
        if (r == QTK_OK) return TRUE;
    }
    return FALSE;
}

BOOL CPhone::ReadPacket(QTKDeviceId deviceId, QTKHandle handle, std::vector<BYTE>& bytes)
{
    BYTE buffer[kPacketBuffer] = {};
    DWORD length = kPacketAsk;
    auto read = [&] {
        return GuardPhoneIo(
            m_pLog, [&] { return QTKReadData(deviceId, handle, kDataChannel, buffer, &length, kPacketTimeoutMs); });
    };
    QTKResultCode r = read();
    if (r != QTK_OK) {
        BYTE interfaceNumber = 0;
        if (QTKGetInterfaceDescriptorValue(deviceId, handle, 0, &interfaceNumber) == QTK_OK) {
            length = 0;  // the retry asks for what the failed read left: nothing
            r = read();
        }
    }
    if (r != QTK_OK) {
        // A failed read may have held the thread for the whole timeout, so its waiting window
        // messages are delivered here; a removal among them is noted.
        PumpMessages();
        return FALSE;
    }
    // The count comes from the library, so it is capped at the buffer's size before the copy.
    bytes.assign(buffer, buffer + std::min<DWORD>(length, kPacketBuffer));
    return TRUE;
}

// Sends one packet (payload length + 4 bytes), waits, and reads the answer: true when its message id
// is the expected one.
bool CPhone::HandshakeStep(QTKDeviceId deviceId, QTKHandle handle, const AccessoryPacket& packet, int payloadLength,
                           BYTE expectedId, DWORD waitMs)
{
    // The write's result is not used; the step is judged by the answer alone.
    WritePacket(deviceId, handle, reinterpret_cast<const BYTE*>(&packet),
                static_cast<DWORD>(payloadLength) + kPacketHeader);
    Pause(waitMs);
    std::vector<BYTE> answer;
    return ReadPacket(deviceId, handle, answer) && MessageId(answer) == expectedId;
}

// Four steps in fixed order, each sent only after the expected answer to the one before: ids 6, 3,
// 2 and 4. The first failure ends the handshake with FALSE.
BOOL CPhone::AccessoryHandshake(QTKDeviceId deviceId, QTKHandle handle)
{
    std::vector<BYTE> hello;
    // A phone that does not announce itself as an accessory's peer needs no handshake.
    if (!ReadPacket(deviceId, handle, hello) || MessageId(hello) != 1) return TRUE;
    const BYTE start[] = {0x05, 0xFF};
    // The two-byte payload goes out as 6 bytes, with 1 in lengthLess1.
    if (!HandshakeStep(deviceId, handle, NewAccessoryPacket(0x00, 0xFF, 0x00, start, sizeof(start)), sizeof(start), 6,
                       0))
        return FALSE;
    // The id byte and 44 characters make 45 payload bytes, 49 with the header. A shorter
    // identification would leave zeros at the end, as the array is zeroed and the copy is bounded
    // by the text's length.
    BYTE identity[1 + PhoneAccessSettings::kAccessoryIdLength] = {0x06};
    std::memcpy(identity + 1, m_settings.accessoryId.GetString(),
                std::min<size_t>(PhoneAccessSettings::kAccessoryIdLength, m_settings.accessoryId.GetLength()));
    if (!HandshakeStep(deviceId, handle, NewAccessoryPacket(0x10, 0xFF, 0x00, identity, sizeof(identity)),
                       sizeof(identity), 3, 0))
        return FALSE;
    const BYTE mode[] = {0x03, 0xFF, 0x01, 0x05, 0x17, 0x30};
    if (!HandshakeStep(deviceId, handle, NewAccessoryPacket(0x10, 0xFF, 0x00, mode, sizeof(mode)), sizeof(mode), 2, 0))
        return FALSE;
    const BYTE finish[] = {0x05, 0x30};
    if (!HandshakeStep(deviceId, handle, NewAccessoryPacket(0x00, 0x30, 0x00, finish, sizeof(finish)), sizeof(finish),
                       4, m_settings.handshakeWaitMs))
        return FALSE;
    std::vector<BYTE> tail;
    // Two more packets must arrive before the handshake counts as done; their content is not
    // examined, but reading them here keeps them out of the first command's reply.
    return ReadPacket(deviceId, handle, tail) && ReadPacket(deviceId, handle, tail);
}
