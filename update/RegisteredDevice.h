// RegisteredDevice, one phone registered on this PC; ConnectedDeviceInfo (tray/), the registration
// texts of the phone that is connected now.
#pragma once

#include "platform/afx/AfxString.h"
#include "tray/ConnectedDeviceInfo.h"

#include <windows.h>

struct RegisteredDevice {
    CString serial_num;   // the record's key
    CString nick_name;    // model_name + "-" + serial_num
    CString serial_type;  // "IMEI", "ESN" or "MEID"
    CString model_name;
    CString BP_Flex;
    CString BP_Software;
    CString AP_Version;
    CString AP_Setup;
    CString AP_Securitysetup;
    CString AP_Resource;
    CString AP_Logo;
    CString AP_Rofs;
    CString AP_Rofs2;
    CString AP_Flex;
    CString Bootloader;
    CString Langpack;
    CString Kjava;
    CString PRI;
    CString Warranty_status;     // "IN WARRANTY"
    CString Update_status;       // "1" new software exists, "0" none
    CString reg_date;            // "%Y%m%d"
    CString lastpasscheck_date;  // "%Y%m%d" or empty
    CString nextremind_date;     // "%Y%m%d" or empty
    BYTE remind_cnt = 0;

    static constexpr int kTextCount = 23;
    // The texts in file order, 0 (serial_num) to 22 (nextremind_date).
    CString& Text(int index);
    const CString& Text(int index) const;
};
