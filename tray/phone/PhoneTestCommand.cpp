// CPhone's test commands: one command with its tries, the "RDELEM" element read, and whole SEEM
// elements read in one piece.
#include <algorithm>
#include <cstring>
#include <vector>

#include "phonelib/api/QTKApi.h"
#include "platform/log/LogText.h"
#include "tray/phone/Phone.h"

namespace {

// Library codes the test-command path answers.
constexpr QTKResultCode kPhoneCannotSupport1 = 31;
constexpr QTKResultCode kPhoneCannotSupport2 = 32;
constexpr QTKResultCode kGenericFailure = 34;
// SendTC does not repeat a command after this code, and ReadElement turns it into the length the
// phone really needs.
constexpr QTKResultCode kReplyTooLong = 133;

constexpr WORD kElementTries = 4;
constexpr WORD kElementIntervalMs = 1000;
constexpr DWORD kElementTimeout = 0x0FFFFFFF;
constexpr WORD kDefaultArgument = 0xFFFF;
// ReadSeemElement stores this element's text even when it is longer than half the element's
// length.
constexpr WORD kAlwaysTextElement = 1085;

// Writes the high byte first whatever the host's byte order: 279 (0x0117) becomes 01 17.
void PutBigEndian(BYTE* at, WORD value)
{
    at[0] = static_cast<BYTE>(value >> 8);
    at[1] = static_cast<BYTE>(value & 0xFF);
}

}  // namespace

QTKResultCode CPhone::SendTCOnce(QTKHandle handle, const char* command, const BYTE* data, int dataLength,
                                 BYTE* response, int* responseLength, DWORD timeoutMs)
{
    return GuardPhoneIo(m_pLog, [&] {
        return QTKSendCommand(m_deviceId, handle, command, data, dataLength, response, responseLength, m_deviceId,
                              timeoutMs);
    });
}

// Sends one test command until it succeeds, the tries run out, the phone is removed or the code
// shows that repeating is useless. The command goes out at least once, even with tries at 0,
// because the count is checked after the send. On return *responseLength is what the last send
// left there.
QTKResultCode CPhone::SendTC(const char* command, const BYTE* data, int dataLength, BYTE* response, int* responseLength,
                             WORD tries, WORD intervalMs, DWORD timeoutMs)
{
    Log(m_pLog, LOG_RAW_PHONE_INFO, "SendTC command: %s. raw bytes: %s", command,
        BytesToHexText(data, dataLength).GetString());
    QTKHandle handle = QTK_INVALID_HANDLE;
    // Only the success of this lookup matters: the handle is fetched again below, and any failure
    // is reported as kGenericFailure.
    if (QTKFindInterfaceHandle(m_deviceId, phone::kTestCommandLookupName, &handle) != QTK_OK) {
        LogAlways(m_pLog, LOG_RAW_PHONE_INFO, "Generic failure when sending command.");
        return kGenericFailure;
    }
    // The switch comes before the sending handle is requested, so that handle is obtained after AT
    // mode was left.
    if (m_mode != MODE_TC) {
        Log(m_pLog, LOG_RAW_PHONE_INFO, "Mode not in TC. Try switching mode.");
        LeaveATMode(MODE_TC);
    }
    if (QTKResultCode r = QTKGetInterfaceHandle(m_deviceId, phone::kTestCommandInterface, &handle); r != QTK_OK)
        return r;
    // Every try offers the whole buffer again; a failed one may have shortened the length.
    const int capacity = responseLength ? *responseLength : 0;
    QTKResultCode result = QTK_ERR_FAILED;
    int made = 0;
    for (;;) {
        if (responseLength) *responseLength = capacity;
        result = SendTCOnce(handle, command, data, dataLength, response, responseLength, timeoutMs);
        ++made;
        if (result == kPhoneCannotSupport1 || result == kPhoneCannotSupport2) {
            LogAlways(m_pLog, LOG_RAW_PHONE_INFO,
                      "Sending the TC %s to the Phone failed due to phone cannot support it.", command);
            break;
        }
        // The answer is dropped here; it is IsRemoved on the next line that can end the loop.
        IsDisconnected();
        // Checked before the pause, so four tries wait at most three times and the last failure
        // returns without delay.
        if (result == QTK_OK || made >= tries || IsRemoved()) break;
        PumpMessages();
        Pause(intervalMs);
        // The same buffer would be too short again. Returning now also keeps the length the
        // library reported, which the top of the loop would overwrite.
        if (result == kReplyTooLong) return result;
        // Asked again because the phone may have gone during the pause.
        if (IsRemoved()) break;
    }
    if (result != QTK_OK) {
        LogAlways(m_pLog, LOG_RAW_PHONE_INFO,
                  "Sending the Test Command %s to the phone failed %d times. (retry interval: %d milliseconds)",
                  command, made, intervalMs);
        return result;
    }
    if (made > 1)
        Log(m_pLog, LOG_RAW_PHONE_INFO, "Sending the Test Command %s succeeded with %d tries.", command, made);
    return QTK_OK;
}

// Asks for length bytes of one record, starting at offset, and copies them to out, which must have
// room for that many. The reply is a status byte followed by the data; kElementReadOk comes back
// only when that byte is zero. On kElementReadTooLong length is changed to the size the phone
// holds and out is untouched.
int CPhone::ReadElement(WORD elementId, WORD record, WORD offset, WORD& length, BYTE* out)
{
    BYTE request[8];
    PutBigEndian(request, elementId);
    PutBigEndian(request + 2, record);
    PutBigEndian(request + 4, offset);
    PutBigEndian(request + 6, length);
    Log(m_pLog, LOG_RAW_PHONE_INFO, "ReadElement: elem: %d, record: %d, offset: %d, length: %d.", elementId, record,
        offset, length);
    // One byte more than asked, for the status in front: 34 data bytes need 35.
    std::vector<BYTE> response(static_cast<size_t>(length) + 1, 0);
    int got = static_cast<int>(response.size());
    const QTKResultCode r = SendTC("RDELEM", request, sizeof(request), response.data(), &got, kElementTries,
                                   kElementIntervalMs, kElementTimeout);
    if (r == QTK_OK) {
        if (got <= 0) return kElementReadEmpty;
        // Limits the copy to what arrived, what was asked and what the buffer holds. If got is 20
        // for a length of 34, 19 bytes are copied and the other 15 stay zero.
        const int n = std::min({got - 1, static_cast<int>(length), static_cast<int>(response.size()) - 1});
        std::memset(out, 0, length);
        std::memcpy(out, response.data() + 1, static_cast<size_t>(n));
        Log(m_pLog, LOG_RAW_PHONE_INFO, "ReadElement: got %d bytes: %s", n, BytesToHexText(out, n).GetString());
        return kElementReadOk + response[0];
    }
    LogAlways(m_pLog, LOG_RAW_PHONE_INFO, "ReadElement: failed with code: %d.", r);
    if (r == kReplyTooLong) {
        // The library put the reply's real length into the length variable.
        length = static_cast<WORD>(std::clamp(got - 1, 0, 0xFFFF));
        return kElementReadTooLong;
    }
    return r & 0xFF;
}

// Gives the number of bytes to request, which for some ids differs from the element's own length.
// Element 78 is always read with 1024 bytes, so callers must size their buffer by this result as
// well.
WORD CPhone::GetElementReadLength(const CSeemElement* element)
{
    const WORD length = element->GetLength();
    switch (element->GetId()) {
        case 50:
            return length == 177 || length == 237 ? length : 122;
        case 74:
            return element->IsNvItem() ? length : 512;
        case 78:
            return 1024;
        default:
            return length;
    }
}

// Takes the second byte of each pair and stops at the first one that is zero: 00 41 00 42 00 00
// gives "AB".
void CPhone::WideBytesToText(CString& text, const BYTE* bytes, int length, WORD)
{
    text.Empty();
    for (int i = 1; i < length && bytes[i] != 0; i += 2) text += static_cast<char>(bytes[i]);
}

// Reads record 1 of the element into a work buffer, writes the bytes back and, for a string
// element, decodes its text. If the phone reports more data than the element holds, the element is
// enlarged and read once more. The result is the status of the last ReadElement.
int CPhone::ReadSeemElement(CSeemElement* element, WORD, WORD offset, WORD length)
{
    Log(m_pLog, LOG_RAW_PHONE_INFO, "ReadSeemElement: %s.", element->GetName().GetString());
    if (offset == kDefaultArgument) offset = 0;
    if (length == kDefaultArgument) length = GetElementReadLength(element);
    Log(m_pLog, LOG_RAW_PHONE_INFO, "SeemElement: data length: %d.", length);
    // Room for what the phone may send whatever the element's own length.
    auto buffer = [&] {
        std::vector<BYTE> b(std::max<size_t>(element->GetLength(), static_cast<size_t>(offset) + length), 0);
        // Starting from the current bytes means a failed read writes back what was there, and the
        // text decoding below sees the bytes before offset too.
        element->GetData(b.data(), element->GetLength());
        return b;
    };
    std::vector<BYTE> data = buffer();
    WORD asked = length;
    int status = ReadElement(element->GetId(), 1, offset, asked, data.data() + offset);
    if (status == kElementReadTooLong && asked > element->GetLength()) {
        element->Resize(asked);
        // Must be set before buffer() runs again, since the lambda sizes by length through a
        // reference. Resize has zeroed the element, so the new buffer starts empty.
        length = asked;
        data = buffer();
        status = ReadElement(element->GetId(), 1, offset, asked, data.data() + offset);
    }
    element->WriteAt(data.data() + offset, offset, length);
    if (status != kElementReadOk)
        LogAlways(m_pLog, LOG_RAW_PHONE_INFO, "Unable to read SEEM element: %s", element->GetName().GetString());
    if (element->IsKindOf(RUNTIME_CLASS(CSeemElementString))) {
        auto* string = static_cast<CSeemElementString*>(element);
        CString text;
        const int textBytes = std::min<int>(GetElementReadLength(element), static_cast<int>(data.size()));
        WideBytesToText(text, data.data(), textBytes, element->GetId());
        // Two bytes make one character, so 34 bytes hold at most 17. Longer text, possible when
        // more was read than the element's own length, leaves the old value in place.
        if (text.GetLength() <= element->GetLength() / 2 || element->GetId() == kAlwaysTextElement)
            string->SetValue(text);
        Log(m_pLog, LOG_RAW_PHONE_INFO, "String seem element: value: %s.", platform::LogText(text).GetString());
    }
    return status;
}
