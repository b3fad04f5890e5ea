// CPhoneAndroid: an Android phone's application-processor versions by "VERSION" test commands, for
// the registration of the update manager.
#pragma once

#include "tray/phone/Phone.h"

class CPhoneAndroid : public CPhone {
    DECLARE_DYNAMIC(CPhoneAndroid)
public:
    using CPhone::CPhone;
    ~CPhoneAndroid() override = default;

    CString GetSWVersion() override;
    virtual CString GetAPFlex();
    // Four lower-case hexadecimal digits.
    virtual CString GetBootVerFlashMode();
    // Lower case, from the first "pri" of the flex text to its end; "" when it has none.
    virtual CString GetSoftwarePRIVersion(const CString& flex);

private:
    // One "VERSION" with these two data bytes into a 256-byte reply; the library's code.
    QTKResultCode ReadVersion(BYTE first, BYTE second, BYTE* reply, int& length);
};
