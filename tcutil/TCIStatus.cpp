// C_TCIStatus implementation.
#include "tcutil/TCIStatus.h"

#include <windows.h>

#include <cstdlib>
#include <mutex>

namespace tcitext {
const char* const kBadPacketReceived = "BAD PACKET RECEIVED";
const char* const kBadPacketHeader = "BAD PACKET HEADER";
const char* const kPayloadExceeded = "Payload buffer exceeded Encoded Packet buffer.";
const char* const kEncodeException = "Exception error while encoding data";
}  // namespace tcitext

namespace {
constexpr int kExceptionTextMax = 255;
}  // namespace

void C_TCIStatus::Set(int code, const CString& text, const CString& severity)
{
    // The code is kept as decimal text, so Set(0, ...) yields "0", the one text Succeeded accepts.
    // The library result is left as it was.
    m_code.Format("%d", code);
    m_text = text;
    m_severity = severity;
}

// Takes the code text unchanged: "00" or an empty text is not a success, although CodeNumber gives
// 0 for both.
void C_TCIStatus::SetTexts(const CString& code, const CString& text, const CString& severity)
{
    m_code = code;
    m_text = text;
    m_severity = severity;
}

CString C_TCIStatus::Format() const
{
    return CString::FormatS("%s,%s,%s", m_code.GetString(), m_text.GetString(), m_severity.GetString());
}

const char* C_TCIStatus::FormatShared() const
{
    static std::mutex lock;
    static CString shared;
    std::lock_guard<std::mutex> g(lock);
    shared = Format();
    return shared.GetString();
}

void C_TCIStatus::SetLibraryResult(int result)
{
    m_libraryResult = result;
    // Tells a library result of 0 apart from one that was never set.
    m_libraryResultSet = 1;
}

int C_TCIStatus::CodeNumber() const
{
    return std::atoi(m_code.GetString());
}

C_TCIStatus C_TCIStatus::FromExceptionQuiet(const std::exception& e)
{
    C_TCIStatus s;
    s.Set(TCI_EXCEPTION, CString(e.what()).Left(kExceptionTextMax), "1");
    return s;
}

C_TCIStatus C_TCIStatus::FromException(const std::exception& e)
{
    C_TCIStatus s = FromExceptionQuiet(e);
    // A null caption makes Windows title the box "Error". The call blocks until the user closes
    // it, so code that must not wait uses FromExceptionQuiet.
    MessageBoxA(nullptr, s.GetText(), nullptr, MB_OK | MB_ICONEXCLAMATION);
    return s;
}
