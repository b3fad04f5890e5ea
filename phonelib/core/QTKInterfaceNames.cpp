// Interface-name table.
#include "phonelib/core/QTKInterfaceNames.h"
#include "phonelib/core/QTKRecords.h"

#include <mbstring.h>

const char* const QTK_OPCODE_COMMAND_PREFIX = "ZDMQSDK-OpCoded-Test-Command-String-";
const char* const QTK_ANDROID_COMPOSITE_PRODUCT = "Corvalin Android Composite Device";

// Row order matters because both lookups stop at the first match. QTK_INTF_BOOT has two rows:
// "pbi" converts to that type, but the type converts back to "Corvalin Boot". New rows go before
// the last one, as a scan never gets past it, and the size changes here and in the header
// together.
const QTKInterfaceNameRow QTKInterfaceNameTable[29] = {
    {QTK_INTF_ACCESSORY, "Corvalin Accessory"},
    {QTK_INTF_TEST_COMMAND, "Corvalin Test Command"},
    {QTK_INTF_MCU_DATA_LOGGER, "Corvalin MCU Data Logger"},
    {QTK_INTF_DSP_LOGGER, "Corvalin DSP Logger"},
    {QTK_INTF_AP_FLASH, "Corvalin AP Flash"},
    {QTK_INTF_FLASH, "Corvalin Flash"},
    {QTK_INTF_AP_FILESYSTEM, "Corvalin AP Filesystem"},
    {QTK_INTF_BOOT, "Corvalin Boot"},
    {QTK_INTF_BOOT, "pbi"},
    {QTK_INTF_VESTRUM_OS, "Corvalin Vestrum OS"},
    {QTK_INTF_VESTRUM_FILESYSTEM, "Corvalin Vestrum Filesystem"},
    {QTK_INTF_VESTRUM_BASEBAND, "Corvalin Vestrum Baseband"},
    {QTK_INTF_VESTRUM_BASEBAND, "Corvalin BP Flash"},
    {QTK_INTF_SECURE_AP_FLASH, "Secure Corvalin AP Flash"},
    {QTK_INTF_SECURE_FLASH, "Secure Corvalin Flash"},
    {QTK_INTF_XRQ_AP_FLASH, "Corvalin Xrq AP Flash"},
    {QTK_INTF_FLASHBVY, "FLASHBVY"},
    {QTK_INTF_COMMUNICATION, "Corvalin Communication Interface"},
    {QTK_INTF_AP_DATA_LOGGER, "Corvalin AP Data Logger"},
    {QTK_INTF_QC, "QC Interface"},
    {QTK_INTF_GKI_DATA_LOGGER, "GKI Data Logger"},
    {QTK_INTF_MTP, "Corvalin MTP Interface"},
    {QTK_INTF_MSD, "Corvalin MSD Interface"},
    {QTK_INTF_ADB, "Corvalin ADB Interface"},
    {QTK_INTF_HID, "Corvalin HID Interface"},
    {QTK_INTF_PTP, "Corvalin PTP Interface"},
    {QTK_INTF_SELECTIVE_SUSPEND, "Corvalin Selective Suspend Interface"},
    {QTK_INTF_AT_COMM, "Corvalin AT Comm Interface"},
    {QTK_INTF_UNDEFINED, ""},
};

// The result points into the table's string literals, so it stays valid for the life of the
// process and must not be freed.
const char* QTKInterfaceTypeToName(QTKInterfaceType type)
{
    // The end row is tested before its type is compared, so QTK_INTF_UNDEFINED yields nullptr and
    // not the empty name.
    for (const QTKInterfaceNameRow* row = QTKInterfaceNameTable; row->type != QTK_INTF_UNDEFINED; ++row) {
        if (row->type == type) return row->name;
    }
    return nullptr;
}

QTKInterfaceType QTKInterfaceNameToType(const char* name)
{
    // _mbsicmp does not accept a null string.
    if (!name) return QTK_INTF_UNDEFINED;
    // An empty name matches nothing, since the scan stops before the one row whose name is empty.
    // "corvalin bp flash" matches the second QTK_INTF_VESTRUM_BASEBAND row and returns that type.
    for (const QTKInterfaceNameRow* row = QTKInterfaceNameTable; row->type != QTK_INTF_UNDEFINED; ++row) {
        if (_mbsicmp(reinterpret_cast<const unsigned char*>(row->name), reinterpret_cast<const unsigned char*>(name)) ==
            0)
            return row->type;
    }
    return QTK_INTF_UNDEFINED;
}
