// The phone-data collection's reads.
#include "tray/phone/PhoneDataCollection.h"

#include "tray/RoutingTable.h"

// Reads a phone's identity values one by one through a fixed table of steps. ReadPhoneInfo walks
// that table, asks stillCurrent before each step, calls the CPhone getter the row points to and
// stores its text under the row's index. The removal texts named here can be logged from other
// code too; the remaining ones stand only in the table.
const char* const kRemovedBeforePhoneObject =
    "Current Device is removed and so exit phone data collection thread when CPhone object creation";
const char* const kRemovedBeforeImei =
    "Current Device is removed and so exit phone data collection thread when getting IMEI/ESN";
const char* const kRemovedBeforeFlex =
    "Current Device is removed and so exit phone data collection thread when getting Flex";
const char* const kRemovedBeforeModel =
    "Current Device is removed and so exit phone data collection thread when getting Phone Model";

namespace {

struct ReadStep {
    PhoneInfoIndex index;
    CString (CPhone::*read)();
    const char* removedText;
};

// Rows run from top to bottom, but each value lands in the slot its index names, so the reading
// order can change without moving a value.
const ReadStep kSteps[] = {
    {PHONEINFO_IMEI, &CPhone::GetIMEI, kRemovedBeforeImei},
    {PHONEINFO_SW_VERSION, &CPhone::GetSWVersion,
     "Current Device is removed and so exit phone data collection thread when getting Software Version"},
    {PHONEINFO_PID, &CPhone::GetPID,
     "Current Device is removed and so exit phone data collection thread when getting PID"},
    {PHONEINFO_VID, &CPhone::GetVID,
     "Current Device is removed and so exit phone data collection thread when getting VID"},
    {PHONEINFO_CARRIER, &CPhone::GetCarrier,
     "Current Device is removed and so exit phone data collection thread when getting Carrier"},
    {PHONEINFO_NUMBER, &CPhone::GetPhoneNumber,
     "Current Device is removed and so exit phone data collection thread when getting Phone Number"},
    {PHONEINFO_MODEL, &CPhone::GetPhoneModel, kRemovedBeforeModel},
    {PHONEINFO_FLEX, &CPhone::GetFlex, kRemovedBeforeFlex},
};

}  // namespace

bool ReadPhoneInfo(CPhone& phone, CStringArray& info, CAppLog* log, const std::function<bool()>& stillCurrent)
{
    info.SetSize(PHONEINFO_COUNT);
    for (const ReadStep& step : kSteps) {
        if (!stillCurrent()) {
            LogAlways(log, LOG_PLAIN, "%s", step.removedText);
            return false;
        }
        // A getter's error text is stored like any other value and does not stop the loop; only
        // stillCurrent does.
        info[step.index] = (phone.*step.read)();
    }
    return true;
}
