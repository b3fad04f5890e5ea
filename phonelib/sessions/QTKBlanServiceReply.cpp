// Decoding of the phone's service-port answer.
#include "phonelib/sessions/QTKBlanServiceReply.h"

#include <cstdlib>

namespace qtk::blan {

namespace {

// Turns the phone's answer into service names, ports and interface types. ReplyLength reads the
// size that precedes the text, ParseServiceReply cuts the text into lines with TakeUntil and
// IsPort, and ServiceTypeByName looks a name up in the table below. Nothing is kept between calls.
struct NamedService {
    const char* name;
    QTKInterfaceType type;
};

const NamedService kServiceNames[] = {
    {"Corvalin Test Command", QTK_INTF_TEST_COMMAND},
    {"Corvalin AP Flash", QTK_INTF_AP_FLASH},
    {"Corvalin Flash", QTK_INTF_FLASH},
    {"Corvalin MCU Data Logger", QTK_INTF_MCU_DATA_LOGGER},
    {"Corvalin DSP Logger", QTK_INTF_DSP_LOGGER},
    {"QC Interface", QTK_INTF_QC},
    {"GKI Data Logger", QTK_INTF_GKI_DATA_LOGGER},
};

// The text before the next delimiter from at on; empty (and at past the end) when the delimiter is missing.
std::string TakeUntil(const std::string& text, size_t& at, char delimiter)
{
    const size_t end = at < text.size() ? text.find(delimiter, at) : std::string::npos;
    if (end == std::string::npos) {
        at = text.size();
        return std::string();
    }
    std::string token = text.substr(at, end - at);
    at = end + 1;
    return token;
}

bool IsPort(const std::string& text, int& port)
{
    // Five digits keep atoi well within int; "99999" gets this far and fails the range test.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    port = std::atoi(text.c_str());
    return port >= 1 && port <= 65535;
}

}  // namespace

std::uint32_t ReplyLength(const BYTE (&header)[4])
{
    // The bytes 00 00 01 02 give 258.
    return (static_cast<std::uint32_t>(header[0]) << 24) | (static_cast<std::uint32_t>(header[1]) << 16) |
           (static_cast<std::uint32_t>(header[2]) << 8) | header[3];
}

std::vector<ServiceLine> ParseServiceReply(const std::string& text)
{
    std::vector<ServiceLine> lines;
    size_t at = 0;
    for (;;) {
        const std::string name = TakeUntil(text, at, '#');
        const std::string port = TakeUntil(text, at, '\n');
        ServiceLine line;
        // This is also the normal end: past the last line TakeUntil returns an empty name. A final
        // line without its newline has an empty port and is dropped, while the lines before it are
        // kept.
        if (name.empty() || !IsPort(port, line.port)) break;
        line.name = name.c_str();
        lines.push_back(line);
    }
    return lines;
}

QTKInterfaceType ServiceTypeByName(const CString& name)
{
    for (const NamedService& s : kServiceNames)
        if (name == s.name) return s.type;
    return QTK_INTF_UNDEFINED;
}

}  // namespace qtk::blan
