// The phone-data collection's reads: the eight values of PhoneInfo in their order, each read only
// while the phone is still the current one.
#pragma once

#include <functional>

#include "platform/afx/AfxColl.h"
#include "tray/AppLog.h"
#include "tray/phone/Phone.h"

// Logged (always written) when the phone went before its phone object was made, and before the reads
// of its IMEI, flex version and model (the Android registration's reads log them too).
extern const char* const kRemovedBeforePhoneObject;
extern const char* const kRemovedBeforeImei;
extern const char* const kRemovedBeforeFlex;
extern const char* const kRemovedBeforeModel;

// Fills info (PHONEINFO_COUNT values, the two that are not read left empty) in the collection's
// order. Before each read stillCurrent decides; when it says no, the step's line is logged (always
// written) and the reads end with false.
bool ReadPhoneInfo(CPhone& phone, CStringArray& info, CAppLog* log, const std::function<bool()>& stillCurrent);
