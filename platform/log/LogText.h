// Outside text (what a phone answered, a string it reports) as one log entry may carry it, and the
// log sinks' rule for line breaks inside an entry.
#pragma once

#include "platform/afx/AfxString.h"

#include <cstddef>

namespace platform {

// The whole counted text, NULs included, as a log line shows it: control characters as \r, \n, \t, \0
// or \xNN and a backslash doubled, so nothing in it can end the line or pass for one of these escapes.
CString LogText(const CString& text);
CString LogText(const char* bytes, std::size_t count);

// What begins every line of a log entry after its first.
inline constexpr char kLogContinuation[] = "\t";

// An entry's text as a log sink writes it: each line break inside it (CR LF, a lone CR or a lone LF)
// becomes "\n", and the line after it begins with kLogContinuation, so whatever text an entry carries,
// no line of the file begins with it. A break at the very end starts nothing.
CString LogLines(const CString& text);

}  // namespace platform
