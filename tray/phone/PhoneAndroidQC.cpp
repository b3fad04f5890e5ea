// CPhoneAndroidQC: nonvolatile items of the phone's Qualcomm modem over the diagnostic interface.
#include "tray/phone/PhoneAndroidQC.h"

#include <cstring>

#include "phonelib/api/QTKApi.h"
#include "tray/phone/PhoneReplies.h"

// Reads nonvolatile items from the modem and keeps each as text in a member of its own. The
// getters share ReadNvItem, which answers from the cache or allocates buffers, sends the item
// number through SendQC, checks length and status, and lets ItemText format the data.
// GetSerialNumber first reads the technology and then picks the item that serves as serial number.
// ClearCache makes the next getters ask the phone again.
IMPLEMENT_DYNAMIC(CPhoneAndroidQC, CPhoneAndroid)

namespace {

struct QcCommand {
    const char* name;
    int requestBytes;
    int responseBytes;
};
// Indexed by QcCommandName, so the rows must keep the order of that enum. The sizes are those
// AllocQCBuffers allocates.
const QcCommand kQcCommands[] = {
    {"Nonvolatile Item Read", 132, 132},
    {"Nonvolatile Item Write", 132, 132},
    {"Event Report Control", 1, 2},
};

const char* const kQcInterface = "QC Interface";
constexpr DWORD kQcTimeout = 0x0FFFFFFF;
constexpr int kItemHeader = 2;  // the item number before its data
constexpr int kStatusBytes = 2;

// The item's text from the data of a successful reply of n bytes (item, data, status); "N/A" when
// the reply is too short to hold what the item needs.
CString ItemText(WORD item, const BYTE* reply, int n)
{
    // The caller guarantees n is at least 4, so this is never negative; a full 132-byte reply
    // leaves 128 data bytes.
    const int data = n - kItemHeader - kStatusBytes;
    const BYTE* d = reply + kItemHeader;
    CString text;
    switch (item) {
        case QC_NV_ESN:
            if (data < 4) return "N/A";
            text.Format("%02X%02X%02X%02X", d[0], d[1], d[2], d[3]);
            return text;
        case QC_NV_IMEI: {
            if (data < 9) return "N/A";
            // The check digit is written in place, so it works on a copy and the reply stays
            // unchanged.
            BYTE identity[9];
            std::memcpy(identity, d, sizeof(identity));
            CPhone::ComputeImeiCheckDigit(identity);
            // identity[0] is left out. With identity[1] below 0x10 the text has 15 characters: one
            // digit, then seven bytes of two digits each.
            text.Format("%01X%02X%02X%02X%02X%02X%02X%02X", identity[1], identity[2], identity[3], identity[4],
                        identity[5], identity[6], identity[7], identity[8]);
            return text;
        }
        case QC_NV_MEID:
            if (data < 7) return "N/A";
            // The MEID's bytes are printed from last to first: d[6] gives the first two of the 14
            // digits.
            for (int i = 6; i >= 0; --i) text.AppendFormat("%02X", d[i]);
            return text;
        default:
            return phone::TextOfBytes(d, data > 0 ? data : 0);
    }
}

}  // namespace

QTKResultCode CPhoneAndroidQC::SendQC(const char* command, const BYTE* request, int requestLength, BYTE* response,
                                      int* responseLength, int tries, DWORD intervalMs)
{
    QTKHandle handle = QTK_INVALID_HANDLE;
    // A missing interface is returned at once and uses up no tries.
    if (QTKResultCode r = QTKFindInterfaceHandle(GetDeviceId(), kQcInterface, &handle); r != QTK_OK) return r;
    const int capacity = responseLength ? *responseLength : 0;
    QTKResultCode result = QTK_ERR_FAILED;
    // Zero or negative tries still send the command once. The pause and the removal check come
    // only before a repeat, and after a removal the previous try's code is returned.
    for (int i = 0; i < (tries > 1 ? tries : 1); ++i) {
        if (i > 0) {
            Pause(intervalMs);
            if (IsRemoved()) break;
        }
        // The library may have overwritten the length in a failed try, so each try starts from the
        // full capacity again.
        if (responseLength) *responseLength = capacity;
        result = GuardPhoneIo(PhoneLog(), [&] {
            return QTKSendCommand(GetDeviceId(), handle, command, request, requestLength, response, responseLength,
                                  GetDeviceId(), kQcTimeout);
        });
        if (result == QTK_OK) break;
    }
    return result;
}

BOOL CPhoneAndroidQC::AllocQCBuffers(std::unique_ptr<BYTE[]>& request, std::unique_ptr<BYTE[]>& response, int command)
{
    // Buffers still held are refused rather than replaced, and the index is checked before it
    // reaches the table.
    if (request || response || command < 0 || command >= static_cast<int>(std::size(kQcCommands))) return FALSE;
    request.reset(new (std::nothrow) BYTE[kQcCommands[command].requestBytes]());
    response.reset(new (std::nothrow) BYTE[kQcCommands[command].responseBytes]());
    if (request && response) return TRUE;
    // One of the two allocations may have succeeded; the caller gets both buffers or neither.
    FreeQCBuffers(request, response);
    return FALSE;
}

BOOL CPhoneAndroidQC::FreeQCBuffers(std::unique_ptr<BYTE[]>& request, std::unique_ptr<BYTE[]>& response)
{
    request.reset();
    response.reset();
    return TRUE;
}

void CPhoneAndroidQC::ClearCache()
{
    m_imei.Empty();
    m_esn.Empty();
    m_meid.Empty();
    m_technology.Empty();
    m_flex.Empty();
}

// GetSerialNumber asks this for CDMA phones; an override that returns FALSE makes it use the ESN
// instead of the MEID.
BOOL CPhoneAndroidQC::IsMEIDSupported()
{
    return TRUE;
}

// A value is asked for again while the cache holds nothing usable.
CString CPhoneAndroidQC::ReadNvItem(WORD item, CString& cache)
{
    if (!cache.IsEmpty() && cache != phone::kNotAvailable && cache != phone::kError) return cache;
    std::unique_ptr<BYTE[]> request, response;
    if (!AllocQCBuffers(request, response, QC_NV_ITEM_READ)) return phone::kNotAvailable;
    const QcCommand& read = kQcCommands[QC_NV_ITEM_READ];
    // The item number goes low byte first: 550 is 0x0226, sent as 0x26, 0x02.
    request[0] = static_cast<BYTE>(item & 0xFF);
    request[1] = static_cast<BYTE>(item >> 8);
    int length = read.responseBytes;
    // With a single try the interval of 1000 is never waited.
    const QTKResultCode r = SendQC(read.name, request.get(), read.requestBytes, response.get(), &length, 1, 1000);
    CString text = phone::kNotAvailable;
    // The lower bound keeps the status pointer inside the reply, the upper one inside the buffer.
    if (r == QTK_OK && length >= kItemHeader + kStatusBytes && length <= read.responseBytes) {
        const BYTE* status = response.get() + length - kStatusBytes;
        // The status is the reply's last two bytes, low byte first; any value but zero leaves the
        // text at "N/A".
        if ((status[0] | (status[1] << 8)) == 0) text = ItemText(item, response.get(), length);
    } else if (r != QTK_OK && item == QC_NV_TECHNOLOGY) {
        LogAlways(PhoneLog(), LOG_PLAIN, "eRet is %d", r);
    }
    FreeQCBuffers(request, response);
    // A stored "N/A" does not stick, because the check at the top treats it as no value.
    cache = text;
    return text;
}

CString CPhoneAndroidQC::GetTechnology()
{
    return ReadNvItem(QC_NV_TECHNOLOGY, m_technology);
}

CString CPhoneAndroidQC::GetESN()
{
    return ReadNvItem(QC_NV_ESN, m_esn);
}

CString CPhoneAndroidQC::GetNvIMEI()
{
    return ReadNvItem(QC_NV_IMEI, m_imei);
}

CString CPhoneAndroidQC::GetMEID()
{
    return ReadNvItem(QC_NV_MEID, m_meid);
}

CString CPhoneAndroidQC::GetFlex()
{
    return ReadNvItem(QC_NV_FLEX, m_flex);
}

CString CPhoneAndroidQC::GetSerialNumber()
{
    // GetTechnology returns a copy, so upper-casing it leaves the cached spelling alone.
    CString technology = GetTechnology();
    technology.MakeUpper();
    // UMTS and GSM are tested first, so a text naming both GSM and CDMA yields the IMEI. An
    // unreadable technology ("N/A") matches nothing and falls through to the ESN.
    if (technology.Find("UMTS") >= 0 || technology.Find("GSM") >= 0) return GetNvIMEI();
    if (technology.Find("CDMA") >= 0) return IsMEIDSupported() ? GetMEID() : GetESN();
    return GetESN();
}
