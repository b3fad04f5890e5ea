// The Android registration's reads, step by step.
#include "tray/phone/AndroidRegistration.h"

#include "platform/log/LogText.h"
#include "tray/phone/PhoneDataCollection.h"

#include <span>

namespace {

// Reads a phone's registration data from tables of steps, each naming the field to fill, the
// function that reads it and the lines to log. StepsOf picks the table for a kind;
// ReadAndroidVersions runs it in order and CopyAndroidFields uses the same table to copy, so the
// fields read and the fields copied cannot drift apart. The order within a table counts, because a
// later step may use a field that an earlier one stored.
const char* const kRemovedBeforeSoftware =
    "Current Device is removed and so exit phone data collection thread when getting pPhone Model";

using Reader = CString (*)(CPhoneAndroid& phone, const ConnectedDeviceInfo& read);

// The member pointer lets one loop fill different fields. A valueText is used as a log format with
// one string argument, so it must hold exactly one %s; null logs nothing.
struct ReadStep {
    CString ConnectedDeviceInfo::*field;
    Reader read;
    const char* removedText;  // nullptr: a fixed value, no phone I/O
    const char* valueText;
    const char* failureText;  // nullptr: a failed or missing value is stored empty
};

CString Serial(CPhoneAndroid& phone, const ConnectedDeviceInfo&)
{
    return phone.GetIMEI();
}
CString Model(CPhoneAndroid& phone, const ConnectedDeviceInfo&)
{
    return phone.GetProductString();
}
CString BpFlex(CPhoneAndroid& phone, const ConnectedDeviceInfo&)
{
    return phone.GetFlex();
}
// Never touches the phone, so its step has no removedText and runs without asking stillCurrent.
CString SerialType(CPhoneAndroid&, const ConnectedDeviceInfo&)
{
    return "IMEI";
}
CString Software(CPhoneAndroid& phone, const ConnectedDeviceInfo&)
{
    return phone.GetSWVersion();
}
// Needs the BP flex already stored in the record, so the table must list kBpFlex before this step;
// a failed flex read ends the run before it gets here.
CString Pri(CPhoneAndroid& phone, const ConnectedDeviceInfo& read)
{
    return phone.GetSoftwarePRIVersion(read.BP_Flex);
}
CString ApFlex(CPhoneAndroid& phone, const ConnectedDeviceInfo&)
{
    return phone.GetAPFlex();
}
CString Bootloader(CPhoneAndroid& phone, const ConnectedDeviceInfo&)
{
    return phone.GetBootVerFlashMode();
}

const ReadStep kSerial{&ConnectedDeviceInfo::serial_num, Serial, kRemovedBeforeImei, "  ---PhoneId(%s)",
                       "Phone ID can not be read out!"};
const ReadStep kModel{&ConnectedDeviceInfo::model_name, Model, kRemovedBeforeModel, "  ---Model Name(%s)",
                      "Phone Model name can not be read out!"};
const ReadStep kBpFlex{&ConnectedDeviceInfo::BP_Flex, BpFlex, kRemovedBeforeFlex, "  ---BP flex version(%s)",
                       "Phone BP flex version can not be read out!"};
// Uses the same reader as the BP_Software step, so a whole-phone run asks for the software version
// twice and stores it in both fields.
const ReadStep kApVersion{&ConnectedDeviceInfo::AP_Version, Software, kRemovedBeforeModel, "  ---AP SW version(%s)",
                          nullptr};
const ReadStep kApFlex{&ConnectedDeviceInfo::AP_Flex, ApFlex, kRemovedBeforeModel, "  ---AP Flex version(%s)", nullptr};
const ReadStep kBootloader{&ConnectedDeviceInfo::Bootloader, Bootloader, kRemovedBeforeModel,
                           "  ---Bootloader version(%s)", nullptr};

// The two composite parts fill different fields, so copying both into one record overwrites
// nothing of the other.
const ReadStep kTestCommandPart[] = {kApVersion, kApFlex, kBootloader};
const ReadStep kQualcommPart[] = {kSerial, kModel, kBpFlex};
// Langpack, Kjava and the AP texts the phone does not report stay empty.
const ReadStep kWholePhone[] = {
    kSerial,
    kBpFlex,
    kModel,
    {&ConnectedDeviceInfo::serial_type, SerialType, nullptr, nullptr, nullptr},
    {&ConnectedDeviceInfo::BP_Software, Software, kRemovedBeforeSoftware, "  ---BP SW version(%s)", nullptr},
    {&ConnectedDeviceInfo::PRI, Pri, kRemovedBeforeSoftware, "  ---PRI(%s)", nullptr},
    kBootloader,
    kApVersion,
    kApFlex,
};

// The spans point at constant arrays of static lifetime, so they stay valid after the return. Any
// kind without its own case gets the whole-phone table.
std::span<const ReadStep> StepsOf(AndroidReads kind)
{
    switch (kind) {
        case AndroidReads::TestCommandPart:
            return kTestCommandPart;
        case AndroidReads::QualcommPart:
            return kQualcommPart;
        default:
            return kWholePhone;
    }
}

// A failed read ("ERROR") or a missing value ("N/A", of any case).
bool IsNoValue(const CString& value)
{
    return value == phone::kError || value.CompareNoCase(phone::kNotAvailable) == 0;
}

}  // namespace

bool ReadAndroidVersions(AndroidReads kind, CPhoneAndroid& phone, ConnectedDeviceInfo& device, CAppLog* log,
                         const std::function<bool()>& stillCurrent)
{
    if (kind == AndroidReads::WholePhone) Log(log, LOG_KZUM, "Gathering device information");
    for (const ReadStep& step : StepsOf(kind)) {
        // Asked anew before every phone read, since the phone can be exchanged between two of
        // them. Fields already stored stay in the record, so after false it may be partly filled.
        if (step.removedText && !stillCurrent()) {
            LogAlways(log, LOG_KZUM, "%s", step.removedText);
            return false;
        }
        CString value = step.read(phone, device);
        const bool noValue = IsNoValue(value);
        if (noValue) value.Empty();
        // Stored before the failure test, so a required field that failed is left empty rather
        // than holding its previous value or the text "ERROR".
        device.*step.field = value;
        if (noValue && step.failureText) {
            LogAlways(log, LOG_KZUM, "%s", step.failureText);
            return false;
        }
        // An optional value that was missing is logged too, as empty text.
        if (step.valueText) Log(log, LOG_KZUM, step.valueText, platform::LogText(value).GetString());
    }
    return true;
}

void CopyAndroidFields(AndroidReads kind, const ConnectedDeviceInfo& from, ConnectedDeviceInfo& to)
{
    // Fields outside the kind's table keep their value in the target, which lets two partial reads
    // be merged; a field that was read empty is copied as empty.
    for (const ReadStep& step : StepsOf(kind)) to.*step.field = from.*step.field;
}
