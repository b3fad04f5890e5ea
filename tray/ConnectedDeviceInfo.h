// ConnectedDeviceInfo: the registration texts of the Android phone connected now, read by the current
// phone and registered by the update manager (the fields of RegisteredDevice of the same names).
#pragma once

#include "platform/afx/AfxString.h"

struct ConnectedDeviceInfo {
    CString model_name;
    CString serial_num;
    CString BP_Flex;
    CString serial_type;
    CString BP_Software;
    CString PRI;
    CString Kjava;
    CString Langpack;
    CString Bootloader;
    CString AP_Version;
    CString AP_Setup;
    CString AP_Resource;
    CString AP_Logo;
    CString AP_Securitysetup;
    CString AP_Rofs;
    CString AP_Rofs2;
    CString AP_Flex;
};
