// The query the tray program appends to the maker's addresses: the phone's and the PC's data as
// a1..a8, b1..b3, c1..c3 and a CRC-32 check value c4.
#pragma once

#include "platform/afx/AfxString.h"

struct LandingQueryValues {
    CString a[8];  // vendor id, product id, model, IMEI (scrambled), software, flex, carrier, number (scrambled)
    CString b[3];  // language, country, machine id (scrambled)
    CString c[3];  // 0 landing page / 1 first-start report, Windows name, user name (scrambled)
};

// Base, "/" unless the base ends with one, then the values URL-escaped ("ERROR" and "N/A" sent empty),
// then "&c4=" and the CRC-32 ("%x") of all that comes before it. Quoted: the whole text in double quotes,
// the opening one counted in the check value.
CString BuildLandingQuery(const CString& base, const LandingQueryValues& values, bool quoted);
