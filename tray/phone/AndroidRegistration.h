// The reads of an Android phone's registration data: the application processor's versions over the
// test-command interface and the identity over the Qualcomm interface of a composite phone, or all of
// them for any other Android phone, each read only while the phone is still the current one.
#pragma once

#include <functional>

#include "tray/AppLog.h"
#include "tray/ConnectedDeviceInfo.h"
#include "tray/phone/PhoneAndroid.h"

enum class AndroidReads {
    TestCommandPart,  // a composite phone's test-command interface: AP version, AP flex, boot loader
    QualcommPart,     // its Qualcomm interface: serial number, model, BP flex
    WholePhone,       // any other Android phone: every field
};

// Fills the fields of the kind. Before each read stillCurrent decides; when it says no, the step's
// line is logged (always written) and the reads end with false. A failed serial number, model or BP
// flex empties its field, logs its line (always written) and ends with false; other failed or missing
// values are stored empty.
bool ReadAndroidVersions(AndroidReads kind, CPhoneAndroid& phone, ConnectedDeviceInfo& device, CAppLog* log,
                         const std::function<bool()>& stillCurrent);
// Copies the fields that the kind reads.
void CopyAndroidFields(AndroidReads kind, const ConnectedDeviceInfo& from, ConnectedDeviceInfo& to);
