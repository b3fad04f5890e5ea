// The phone's answer on its service port: a 4-byte big-endian length, then one line per service,
// "<name>#<port>\n". Decoding only; no I/O.
#pragma once

#include "phonelib/api/QTKTypes.h"

#include <string>
#include <vector>

namespace qtk::blan {

// Replies longer than this are refused: the length comes from the phone.
constexpr std::uint32_t kMaxServiceReply = 64 * 1024;

struct ServiceLine {
    CString name;
    int port = 0;
};

// The length field of the reply's first 4 bytes.
std::uint32_t ReplyLength(const BYTE (&header)[4]);
// The services in order, up to the first line without its name or its port, or with a port that is
// not 1 to 65535.
std::vector<ServiceLine> ParseServiceReply(const std::string& text);
// The interface type of a service name the phone may announce; 0 for any other name.
QTKInterfaceType ServiceTypeByName(const CString& name);

}  // namespace qtk::blan
