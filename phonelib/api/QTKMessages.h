// The library's registered window messages. Windows gives one id per registered string within a
// desktop session, so every module that registers the same string sees the same id.
#pragma once

#include <windows.h>

struct QTKMessageIds {
    UINT displayStatus;
    UINT displayError;
    UINT displayProgress;
    UINT displayCoreError;
    UINT deviceArrival;
    UINT mdmDeviceArrival;
    UINT deviceRemoval;
    UINT serDeviceArrival;
    UINT serDeviceRemoval;
    UINT logCoreMessage;
    UINT badDevice;
    UINT blanDeviceEnumeration;
    UINT deviceIgnored;
    UINT devicePreconnect;
    UINT devicePredisconnect;
    UINT foundNewHardwareCreated;
    UINT foundNewHardwareDestroyed;
    UINT refreshDeviceList;
};

// Registered before main runs (static initialisation) and read-only afterwards.
const QTKMessageIds& QTKMessages();

struct QTKMessageName {
    UINT QTKMessageIds::*member;
    const char* name;
};
// The fifteen WM_QTK_ messages with their registered names (the dispatcher's name table).
extern const QTKMessageName QTKMessageNames[15];

#define WM_QTK_DISPLAY_STATUS (QTKMessages().displayStatus)
#define WM_QTK_DISPLAY_ERROR (QTKMessages().displayError)
#define WM_QTK_DISPLAY_PROGRESS (QTKMessages().displayProgress)
#define WM_QTK_DISPLAY_CORE_ERROR (QTKMessages().displayCoreError)
#define WM_QTK_DEVICE_ARRIVAL (QTKMessages().deviceArrival)
#define WM_QTK_MDMDEVICE_ARRIVAL (QTKMessages().mdmDeviceArrival)
#define WM_QTK_DEVICE_REMOVAL (QTKMessages().deviceRemoval)
#define WM_QTK_SER_DEVICE_ARRIVAL (QTKMessages().serDeviceArrival)
#define WM_QTK_SER_DEVICE_REMOVAL (QTKMessages().serDeviceRemoval)
#define WM_QTK_LOG_CORE_MESSAGE (QTKMessages().logCoreMessage)
#define WM_QTK_BAD_DEVICE (QTKMessages().badDevice)
#define WM_QTK_BLAN_DEVICE_ENUMERATION (QTKMessages().blanDeviceEnumeration)
#define WM_QTK_DEVICE_IGNORED (QTKMessages().deviceIgnored)
#define WM_QTK_DEVICE_PRECONNECT (QTKMessages().devicePreconnect)
#define WM_QTK_DEVICE_PREDISCONNECT (QTKMessages().devicePredisconnect)
#define WM_FOUND_NEW_HARDWARE_WINDOW_CREATED (QTKMessages().foundNewHardwareCreated)
#define WM_FOUND_NEW_HARDWARE_WINDOW_DESTROYED (QTKMessages().foundNewHardwareDestroyed)
#define WM_REFRESH_DEVICE_LIST (QTKMessages().refreshDeviceList)
