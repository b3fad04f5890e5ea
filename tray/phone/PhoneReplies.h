// What the phone's AT replies and element bytes mean: the parsers behind CPhone's identity reads.
// Each takes the whole reply as the phone sent it and never reads outside it: a reply cut short or
// lacking its line end gives the part that is there, or the read's missing-value text.
#pragma once

#include <windows.h>

#include "platform/afx/AfxString.h"

namespace phone {

// "AT+CGSN": after "ESN" (3 on) or "IMEI" (4 on) to the line end; else the first line after the
// first line break, from after its colon when it has one.
CString ParseImeiReply(const CString& reply);
// "AT+CGMR": between the first two double quotes, else the first line after the first line break;
// "N/A" when that is empty.
CString ParseVersionReply(const CString& reply);
// "AT+GMM": after "MODEL=" up to the next double quote, else the first line after the first line break.
CString ParseModelReply(const CString& reply);
// "AT+MFLEX": from after the first double quote (at or after position 1) up to two characters before
// the next comma; "N/A" without a quote or for an empty text.
CString ParseFlexReply(const CString& reply);
// "AT+MFLEX": the text between the third and fourth double quotes; "N/A" when missing or empty.
CString ParseCarrierReply(const CString& reply);
// "AT+CNUM": from two after the first comma to two before the next one (the number without its
// quotes); "N/A" without a comma.
CString ParseNumberReply(const CString& reply);
// The first of "vzw", "spr", "pls", "bst", "pau", "qwt" in a flex text; "N/A" for none.
CString CarrierOfFlex(const CString& flex);
// A zero-terminated text inside bytes, never past count.
CString TextOfBytes(const BYTE* bytes, int count);

}  // namespace phone
