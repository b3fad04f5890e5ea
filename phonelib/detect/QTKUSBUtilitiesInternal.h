// Helpers shared by the files of CQTKUSBUtilities (not part of its interface).
#pragma once

#include "platform/afx/AfxColl.h"
#include "platform/afx/AfxString.h"

#include <windows.h>
#include <cfgmgr32.h>

#include <cstdint>
#include <map>
#include <utility>

namespace qtk::usb {

// One core-log line without device id, category 2.
void LogCore(std::int32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
CString Lower(const CString& text);
// "pid_" and four digits at the first "pid" of an already lower-cased text, or empty.
CString PidOf(const CString& lowerText);

// The node's instance id (512 characters at most), lower case.
bool ReadNodeId(DEVINST node, CString& id);
// A configuration-manager property as text, sized by a first query (maxRoom > 0 caps it);
// the strings of a multi-text value are joined by ','.
bool ReadNodeText(DEVINST node, ULONG property, CString& value, ULONG maxRoom = 0);
// Device paths of the present interfaces of a class (enumerator: nullptr or an instance id).
bool ListPresentInterfaces(const GUID& interfaceClass, const char* enumerator, CStringArray& links);

// What a PositionScope remembers on this thread; null without one. Keys are the links as asked.
struct Positions {
    std::map<CString, CString> parentHubs;          // link -> its parent hub's link
    std::map<std::pair<CString, bool>, int> ports;  // ("link|hub link", vendor checked) -> port
};
Positions* CurrentPositions();

}  // namespace qtk::usb
