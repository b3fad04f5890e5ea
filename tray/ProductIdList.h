// Product ids as Halvane.ini and the routing table list them ("pid_4a02", "0x4A02", "4a02"): compared
// as whole tokens normalised to four lower-case hexadecimal digits, so that 0x41 never matches inside
// "41e1". An empty list or attribute holds nothing.
#pragma once

#include <windows.h>

#include "platform/afx/AfxString.h"

// Four lower-case hexadecimal digits, or "" for a token that is no product id.
CString NormalizedProductId(const CString& token);
// The list's tokens are separated by anything but letters, digits and '_'.
bool ProductIdListHolds(const CString& list, WORD productId);
// One attribute naming one product id.
bool ProductIdMatches(const CString& attribute, WORD productId);
