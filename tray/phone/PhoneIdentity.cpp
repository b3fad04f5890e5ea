// CPhone's identity reads: IMEI, software version, model, flex version, carrier and phone number, by
// test commands and SEEM elements or by AT commands.
#include <algorithm>

#include "platform/log/LogText.h"
#include "tray/phone/Phone.h"
#include "tray/phone/PhoneReplies.h"

namespace {

// Fetches each identity value by the route the current mode allows. In MODE_TC a getter reads a
// SEEM element or sends the VERSION command; in MODE_AT it sends an AT command and hands the reply
// to a parser in namespace phone; otherwise it answers through UnsupportedMode. Elements that were
// read stay in members, so later calls skip the phone, and the flex and carrier getters share one
// element. A failed test-command read comes back as phone::kError.
constexpr WORD kImeiElement = 4;
constexpr WORD kImeiLength = 9;
constexpr WORD kModelElement = 279;
constexpr WORD kModelLength = 34;
constexpr WORD kFlexElement = 383;
constexpr WORD kFlexLength = 80;
// ReadSeemElement takes this value as "from offset 0" and "the element's usual read length"; it
// ignores the record argument.
constexpr WORD kAll = 0xFFFF;
constexpr int kVersionBuffer = 512;
constexpr int kVersionHeader = 5;
constexpr DWORD kTcTimeout = 0x0FFFFFFF;

// The element's bytes as the text they spell, at most max characters.
CString RawText(const CSeemElement& element, int max)
{
    // Stops at the first zero byte, so text stored as two bytes per character with a zero high
    // byte in front comes out empty here.
    return phone::TextOfBytes(element.Data(), std::min<int>(element.GetLength(), max));
}

}  // namespace

// Returns the element held in slot, reading it from the phone on the first call. The slot keeps
// ownership, so callers must not delete the pointer. The failure text is a format that takes the
// status as its one %d. Null means the read failed, and the next call tries again.
CSeemElementString* CPhone::CachedStringElement(std::unique_ptr<CSeemElementString>& slot, WORD id, WORD length,
                                                const char* failure)
{
    if (slot) return slot.get();
    slot = std::make_unique<CSeemElementString>(id, length, 0);
    const int status = ReadSeemElement(slot.get(), kAll, kAll, kAll);
    if (status == kElementReadOk) return slot.get();
    // Emptied on failure, since a filled slot counts as a successful read on the next call.
    slot.reset();
    LogAlways(m_pLog, LOG_RAW_PHONE_INFO, failure, status);
    return nullptr;
}

// Unpacks the IMEI in place and puts its check digit into the low half of bytes[8]. The first
// digit is the high half of bytes[1]; later bytes hold two digits each, the earlier one in the low
// half, so their halves are swapped. For the digits 49015420323751 the weighted sum is 52 and the
// check digit 8. Run it once per copy: a second pass would swap the halves back.
void CPhone::ComputeImeiCheckDigit(BYTE bytes[9])
{
    bytes[1] = static_cast<BYTE>(bytes[1] >> 4);
    for (int i = 2; i <= 8; ++i) bytes[i] = static_cast<BYTE>((bytes[i] << 4) | (bytes[i] >> 4));
    int digits[14];
    digits[0] = bytes[1];
    for (int i = 2; i <= 7; ++i) {
        digits[1 + 2 * (i - 2)] = bytes[i] >> 4;
        digits[2 + 2 * (i - 2)] = bytes[i] & 0x0F;
    }
    digits[13] = bytes[8] >> 4;
    int sum = 0;
    for (int i = 0; i < 14; ++i) {
        int d = digits[i];
        if (i % 2 == 1) {  // digits 2, 4, ... 14
            d *= 2;
            // Same as adding the two digits of the product: 7 doubles to 14, which counts as 5.
            if (d > 9) d -= 9;
        }
        sum += d;
    }
    // The outer remainder turns 10 into 0 when the sum is a multiple of ten; without it the digit
    // would print as A.
    const int check = (10 - sum % 10) % 10;
    bytes[8] = static_cast<BYTE>((bytes[8] & 0xF0) | check);
}

CString CPhone::GetIMEI()
{
    if (m_mode == MODE_TC) {
        if (m_pseemIMEI) {
            Log(m_pLog, LOG_RAW_PHONE_INFO, "m_pseemIMEI is NOT NULL and so no need to read it again");
        } else {
            m_pseemIMEI = std::make_unique<CSeemElementBlock>(kImeiElement, kImeiLength, 0);
            const int status = ReadSeemElement(m_pseemIMEI.get(), kAll, kAll, kAll);
            if (status != kElementReadOk) {
                m_pseemIMEI.reset();
                LogAlways(m_pLog, LOG_RAW_PHONE_INFO, "Read seemIMEI failed and return error code [%d]", status);
                return phone::kError;
            }
        }
        // Works on a copy because ComputeImeiCheckDigit rewrites its input, while the cached
        // element must keep the bytes as the phone sent them.
        BYTE b[kImeiLength];
        m_pseemIMEI->GetData(b, kImeiLength);
        ComputeImeiCheckDigit(b);
        CString imei;
        // One digit from b[1] and two from each of the seven bytes after it make 15; b[0] is not
        // part of the number.
        imei.Format("%01X%02X%02X%02X%02X%02X%02X%02X", b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8]);
        Log(m_pLog, LOG_RAW_PHONE_INFO, "IMEI(TC) is: [%s]", imei.GetString());
        return imei;
    }
    if (m_mode == MODE_AT && m_atInitialised) {
        CString reply;
        SendCommand(reply, "AT+CGSN\r");
        Log(m_pLog, LOG_RAW_PHONE_INFO, "IMEI(AT) is: [%s]", platform::LogText(reply).GetString());
        return phone::ParseImeiReply(reply);
    }
    return UnsupportedMode("");
}

CString CPhone::GetSWVersion()
{
    if (m_mode == MODE_TC) {
        const BYTE data[] = {0xFF, 0xFF};
        BYTE response[kVersionBuffer] = {};
        // Goes in as the room in response and comes back as the number of bytes received.
        int length = kVersionBuffer;
        const QTKResultCode r = SendTC("VERSION", data, sizeof(data), response, &length, 4, 1000, kTcTimeout);
        if (r != QTK_OK) {
            LogAlways(m_pLog, LOG_RAW_PHONE_INFO, "Read software version and return error code [%d]", r);
            return phone::kError;
        }
        // Keeps the length inside the buffer whatever the call reported, because the text below is
        // cut from response by it.
        length = std::clamp(length, 0, kVersionBuffer);
        const CString all = phone::TextOfBytes(response, length);
        // A reply of five bytes or fewer has no text behind the header, so it counts as a failed
        // read.
        if (length <= kVersionHeader) {
            LogAlways(m_pLog, LOG_RAW_PHONE_INFO, "Read software version and return [%s] (Length is less than 5)",
                      platform::LogText(all).GetString());
            return phone::kError;
        }
        // Skips the header: a reply of 12 bytes leaves at most 7 characters, fewer if a zero byte
        // comes first.
        const CString version = phone::TextOfBytes(response + kVersionHeader, length - kVersionHeader);
        Log(m_pLog, LOG_RAW_PHONE_INFO, "VERSION(TC) is: [%s]", platform::LogText(version).GetString());
        return version;
    }
    if (m_mode == MODE_AT && m_atInitialised) {
        CString reply;
        SendCommand(reply, "AT+CGMR\r");
        Log(m_pLog, LOG_RAW_PHONE_INFO, "VERSION(AT) is: [%s]", platform::LogText(reply).GetString());
        return phone::ParseVersionReply(reply);
    }
    return UnsupportedMode("");
}

CString CPhone::GetPhoneModel()
{
    if (m_mode == MODE_TC) {
        CSeemElementString* element = CachedStringElement(m_modelElement, kModelElement, kModelLength,
                                                          "Read Phone Model and return error code [%d]");
        if (!element) return phone::kError;
        // One model stores one byte per character.
        const CString raw = RawText(*element, kModelLength);
        // The raw text can contain "R7k" only when the model is stored one byte per character. In
        // other cases the value decoded by ReadSeemElement is used, which takes the second byte of
        // each pair.
        CString model = raw.Find("R7k") >= 0 ? raw : element->GetValue();
        Log(m_pLog, LOG_RAW_PHONE_INFO, "PHONE MODEL(TC) is: [%s]", platform::LogText(model).GetString());
        // An element that was read but spells nothing gives the not-available text, so it can be
        // told from a failed read, which gives kError.
        return model.IsEmpty() ? CString(phone::kNotAvailable) : model;
    }
    if (m_mode == MODE_AT && m_atInitialised) {
        CString reply;
        SendCommand(reply, "AT+GMM\r");
        Log(m_pLog, LOG_RAW_PHONE_INFO, "PHONE MODEL(AT) is: [%s]", platform::LogText(reply).GetString());
        return phone::ParseModelReply(reply);
    }
    return UnsupportedMode(phone::kNotAvailable);
}

// Shares m_flexElement with GetCarrier: whichever runs first reads the phone, and the other uses
// the kept bytes.
CString CPhone::GetFlex()
{
    if (m_mode == MODE_TC) {
        CSeemElementString* element = CachedStringElement(m_flexElement, kFlexElement, kFlexLength,
                                                          "Read software flex version and return error code [%d]");
        if (!element) return phone::kError;
        // Flex text is taken one byte per character; the element's GetValue would hold only every
        // second one.
        const CString flex = RawText(*element, kFlexLength);
        Log(m_pLog, LOG_RAW_PHONE_INFO, "PHONE FLEX(TC) is: [%s]", platform::LogText(flex).GetString());
        return flex;
    }
    if (m_mode == MODE_AT && m_atInitialised) {
        CString reply;
        SendCommand(reply, "AT+MFLEX\r");
        Log(m_pLog, LOG_RAW_PHONE_INFO, "PHONE FLEX(AT) is:\r\n%s", platform::LogText(reply).GetString());
        return phone::ParseFlexReply(reply);
    }
    return UnsupportedMode(phone::kNotAvailable);
}

CString CPhone::GetCarrier()
{
    if (m_mode == MODE_TC) {
        CSeemElementString* element =
            CachedStringElement(m_flexElement, kFlexElement, kFlexLength, "Read Carrier id and return error code [%d]");
        if (!element) return phone::kError;
        const CString flex = RawText(*element, kFlexLength);
        Log(m_pLog, LOG_RAW_PHONE_INFO, "CARRIER(TC:Digest from flex) is: [%s]", platform::LogText(flex).GetString());
        // The carrier codes are tried in a fixed order, so if a flex text holds two of them, the
        // one earlier in that list wins, not the one earlier in the text.
        return phone::CarrierOfFlex(flex);
    }
    if (m_mode == MODE_AT && m_atInitialised) {
        CString reply;
        SendCommand(reply, "AT+MFLEX\r");
        Log(m_pLog, LOG_RAW_PHONE_INFO, "CARRIER(AT:Digest from response) is: [%s]",
            platform::LogText(reply).GetString());
        return phone::ParseCarrierReply(reply);
    }
    return UnsupportedMode(phone::kNotAvailable);
}

CString CPhone::GetPhoneNumber()
{
    if (m_mode == MODE_TC) {
        Log(m_pLog, LOG_RAW_PHONE_INFO, "PHONE NUMBER(TC) is: [%s]", phone::kNotAvailable);
        return phone::kNotAvailable;
    }
    // Unlike the other AT reads, this one does not ask for m_atInitialised.
    if (m_mode == MODE_AT) {
        CString reply;
        SendCommand(reply, "AT+CNUM\r");
        Log(m_pLog, LOG_RAW_PHONE_INFO, "PHONE NUMBER(AT) is: [%s]", platform::LogText(reply).GetString());
        return phone::ParseNumberReply(reply);
    }
    return UnsupportedMode("");
}
