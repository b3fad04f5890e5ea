// CPhoneAndroid: version texts of an Android phone's application processor.
#include "tray/phone/PhoneAndroid.h"

#include "platform/log/LogText.h"
#include "tray/phone/PhoneReplies.h"

// Reads version texts from the phone with the "VERSION" test command, where two data bytes choose
// which version is returned. The public readers first check for MODE_TC, then call ReadVersion,
// check the reply length and turn the bytes into text. GetSoftwarePRIVersion sends nothing: it
// cuts its result out of a flex text that the caller passes in.
IMPLEMENT_DYNAMIC(CPhoneAndroid, CPhone)

namespace {
constexpr int kReplyBuffer = 256;
constexpr WORD kTries = 4;
constexpr WORD kIntervalMs = 1000;
constexpr DWORD kTimeout = 0x0FFFFFFF;

// The upper bound matters as much as the lower one: callers read length - 1 bytes from reply + 1,
// which must stay inside the buffer.
bool ValidLength(int length)
{
    return length > 0 && length <= kReplyBuffer;
}
}  // namespace

QTKResultCode CPhoneAndroid::ReadVersion(BYTE first, BYTE second, BYTE* reply, int& length)
{
    const BYTE data[] = {first, second};
    // Goes in as the room in the reply buffer and comes back as the reply's length, so callers
    // need not set it.
    length = kReplyBuffer;
    return SendTC("VERSION", data, sizeof(data), reply, &length, kTries, kIntervalMs, kTimeout);
}

CString CPhoneAndroid::GetSWVersion()
{
    // The wrong mode gives "ERROR" here, while GetAPFlex and GetBootVerFlashMode give an empty
    // text.
    if (GetMode() != MODE_TC) {
        LogAlways(PhoneLog(), LOG_RAW_PHONE_INFO, "Not supported phone mode");
        return phone::kError;
    }
    // The extra byte stays zero, so even a full 256-byte reply is followed by a terminator.
    BYTE reply[kReplyBuffer + 1] = {};
    int length = 0;
    if (ReadVersion(0xFF, 0xFF, reply, length) != QTK_OK) {
        LogAlways(PhoneLog(), LOG_RAW_PHONE_INFO, "Read software version and return [%s]",
                  platform::LogText(phone::TextOfBytes(reply, kReplyBuffer)).GetString());
        return phone::kError;
    }
    if (!ValidLength(length)) return phone::kError;
    // The text starts at the second byte; a one-byte reply passes the length check but leaves no
    // bytes for the text.
    const CString version = phone::TextOfBytes(reply + 1, length - 1);
    return version.IsEmpty() ? CString(phone::kNotAvailable) : version;
}

CString CPhoneAndroid::GetAPFlex()
{
    if (GetMode() != MODE_TC) {
        // The logged 1 is the value of MODE_AT, the one mode that reaches this call; other modes
        // return without a log line.
        if (GetMode() == MODE_AT) LogAlways(PhoneLog(), LOG_RAW_PHONE_INFO, "unsupported phone mode [%d]", 1);
        return CString();
    }
    BYTE reply[kReplyBuffer + 1] = {};
    int length = 0;
    if (ReadVersion(0x00, 0x0D, reply, length) != QTK_OK) {
        LogAlways(PhoneLog(), LOG_PHONE_INFO, "GetAPFlex failed: SendTC failed: %s.", phone::kError);
        return phone::kError;
    }
    if (!ValidLength(length)) {
        LogAlways(PhoneLog(), LOG_PHONE_INFO, "GetAPFlex failed: response length invalid: %s.", phone::kError);
        return phone::kError;
    }
    const CString flex = phone::TextOfBytes(reply + 1, length - 1);
    Log(PhoneLog(), LOG_PHONE_INFO, "GetAPFlex OK: %s", platform::LogText(flex).GetString());
    return flex;
}

CString CPhoneAndroid::GetBootVerFlashMode()
{
    if (GetMode() != MODE_TC) {
        if (GetMode() == MODE_AT) LogAlways(PhoneLog(), LOG_RAW_PHONE_INFO, "unsupported phone mode [%d]", 1);
        return CString();
    }
    LogAlways(PhoneLog(), LOG_PHONE_INFO, "GetBootVerFlashMode.");
    BYTE reply[kReplyBuffer + 1] = {};
    int length = 0;
    if (ReadVersion(0x12, 0x00, reply, length) != QTK_OK) {
        LogAlways(PhoneLog(), LOG_PHONE_INFO, "GetBootVerFlashMode failed: SendTC failed: %s.", phone::kError);
        return phone::kError;
    }
    // Two version bytes, or nothing to show.
    if (length < 2 || length > kReplyBuffer) {
        LogAlways(PhoneLog(), LOG_PHONE_INFO, "GetBootVerFlashMode failed: response length invalid: %s.",
                  phone::kError);
        return phone::kError;
    }
    CString version;
    // Both bytes are binary here, with no leading byte to skip: 0x01 and 0x2A become "012a".
    version.Format("%02x%02x", reply[0], reply[1]);
    LogAlways(PhoneLog(), LOG_PHONE_INFO, "GetBootVerFlashMode OK: %s", version.GetString());
    return version;
}

CString CPhoneAndroid::GetSoftwarePRIVersion(const CString& flex)
{
    Log(PhoneLog(), LOG_PHONE_INFO, "GetSoftwarePRIVersion: flex: %s.", platform::LogText(flex).GetString());
    // The search runs on a lower-case copy, so "ABC_PRI-01" gives "pri-01" and the caller's text
    // keeps its case.
    CString lower = flex;
    lower.MakeLower();
    const int at = lower.Find("pri");
    return at < 0 ? CString() : lower.Mid(at);
}
