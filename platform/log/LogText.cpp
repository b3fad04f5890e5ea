// Outside text made fit for a log line, and line breaks inside one log entry.
#include "platform/log/LogText.h"

#include <cstdio>

namespace platform {

// Makes text fit for a log in two separate steps. LogText escapes control characters and
// backslashes, so outside text stays on one line; this overload passes the counted length, which
// keeps embedded NULs. LogLines leaves other characters alone and only normalises and indents line
// breaks.
CString LogText(const CString& text)
{
    return LogText(text.GetString(), static_cast<std::size_t>(text.GetLength()));
}

CString LogText(const char* bytes, std::size_t count)
{
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; bytes && i < count; ++i) {
        // Where char is signed, a byte from 0x80 up would be negative, pass the c < 0x20 test and
        // be escaped; unsigned, it is copied as it is.
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    char escape[8];
                    std::snprintf(escape, sizeof(escape), "\\x%02X", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return CString(std::move(out));
}

CString LogLines(const CString& text)
{
    const std::string& in = text.str();
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c != '\r' && c != '\n') {
            out += c;
            continue;
        }
        // Skips to the LF so that CR LF counts as one break: "a\r\nb" becomes "a\n\tb".
        if (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ++i;
        out += '\n';
        if (i + 1 < in.size()) out += kLogContinuation;
    }
    return CString(std::move(out));
}

}  // namespace platform
