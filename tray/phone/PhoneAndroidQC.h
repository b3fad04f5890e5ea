// CPhoneAndroidQC: an Android phone with a Qualcomm modem, whose serial number, technology and flex
// version are nonvolatile items read over the library's diagnostic interface and cached.
#pragma once

#include <memory>

#include "tray/phone/PhoneAndroid.h"

// The diagnostic commands by index; only the item read is used.
enum QcCommandName : int {
    QC_NV_ITEM_READ = 0,
    QC_NV_ITEM_WRITE = 1,
    QC_EVENT_REPORT_CONTROL = 2,
};

enum QcNvItem : WORD {
    QC_NV_ESN = 0,
    QC_NV_IMEI = 550,
    QC_NV_MEID = 1943,
    QC_NV_FLEX = 10021,
    QC_NV_TECHNOLOGY = 10029,
};

class CPhoneAndroidQC : public CPhoneAndroid {
    DECLARE_DYNAMIC(CPhoneAndroidQC)
public:
    using CPhoneAndroid::CPhoneAndroid;
    ~CPhoneAndroidQC() override = default;

    // The serial number: the IMEI of a UMTS or GSM phone, the MEID of a CDMA one, else the ESN.
    CString GetIMEI() override { return GetSerialNumber(); }
    CString GetFlex() override;
    virtual CString GetTechnology();
    virtual CString GetESN();
    virtual CString GetNvIMEI();
    virtual CString GetMEID();
    virtual BOOL IsMEIDSupported();
    virtual QTKResultCode SendQC(const char* command, const BYTE* request, int requestLength, BYTE* response,
                                 int* responseLength, int tries, DWORD intervalMs);
    // Zeroed buffers of the command's sizes; false when a buffer is still held.
    virtual BOOL AllocQCBuffers(std::unique_ptr<BYTE[]>& request, std::unique_ptr<BYTE[]>& response, int command);
    virtual BOOL FreeQCBuffers(std::unique_ptr<BYTE[]>& request, std::unique_ptr<BYTE[]>& response);
    virtual void ClearCache();

    CString GetSerialNumber();

private:
    CString ReadNvItem(WORD item, CString& cache);

    CString m_imei;
    CString m_esn;
    CString m_meid;
    CString m_technology;
    CString m_flex;
};
