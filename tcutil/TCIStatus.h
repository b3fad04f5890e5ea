// C_TCIStatus: the outcome of every test-command operation (code, text, severity and the last library
// result a transport met), and the status codes with their texts.
#pragma once

#include "platform/afx/AfxString.h"

#include <exception>

// Codes of the test-command statuses; the phone's own error codes (SCI, CDMA SCI) travel as they are.
enum TCIStatusCode : int {
    TCI_OK = 0,
    TCI_ETM_BAD_PACKET = 4,
    TCI_PHONE_STATUS_BASE = 3000,  // + the R9V or Tavx reply status
    TCI_GENERIC_RESPONSE = 3006,
    TCI_ERROR_STRING_RESPONSE = 3018,
    TCI_PACKET_MISMATCH = 6006,
    TCI_NOT_INITIALIZED = 6014,
    TCI_QUEUED_DATA_FAILED = 6015,
    TCI_POLL_FAILED = 6016,
    TCI_INVALID_PHONE = 6020,
    TCI_RESPONSE_TOO_LONG = 6021,
    TCI_POLL_TIMEOUT = 6022,
    TCI_ERROR_STRING_TOO_LONG = 6023,
    TCI_TECHNOLOGY_NOT_SCI = 7000,
    TCI_PROTOCOL_NOT_FOUND = 7001,
    TCI_COMMAND_NOT_FOUND = 7002,
    TCI_TOO_MUCH_DATA = 7003,
    TCI_NOT_ENOUGH_DATA = 7004,
    TCI_FILE_LOAD_FAILED = 7005,
    TCI_RESOURCE_LOAD_FAILED = 7006,
    TCI_ILLEGAL_MESSAGE_TYPE = 8000,
    TCI_BAD_PACKET = 9000,
    TCI_EXCEPTION = 10000,
    TCI_WRITE_MISMATCH = 11001,
    TCI_QUEUED_REQUEST_FAILURE = 12000,
    TCI_POLL_REQUEST_FAILURE = 12001,
    TCI_HISTORY_BUFFER_EXCEEDED = 13000,
    TCI_INSTANCE_NOT_FOUND = 13001,
    TCI_MAX_INSTANCES = 13002,
    TCI_HANDLE_NOT_FOUND = 13005,
    TCI_ETM_STATUS_BASE = 14000,  // + the ETM status byte
    TCI_ENCODE_BUFFER = 15000,
    TCI_ENCODE_EXCEPTION = 15001,
};

// The texts the statuses carry.
namespace tcitext {
extern const char* const kBadPacketReceived;  // "BAD PACKET RECEIVED"
extern const char* const kBadPacketHeader;    // "BAD PACKET HEADER"
extern const char* const kPayloadExceeded;    // "Payload buffer exceeded Encoded Packet buffer."
extern const char* const kEncodeException;    // "Exception error while encoding data"
}  // namespace tcitext

class C_TCIStatus {
public:
    C_TCIStatus() = default;
    C_TCIStatus(int code, const char* text) { Set(code, text, "1"); }
    virtual ~C_TCIStatus() = default;
    C_TCIStatus(const C_TCIStatus&) = default;
    C_TCIStatus& operator=(const C_TCIStatus&) = default;

    void Set(int code, const CString& text, const CString& severity);
    void SetTexts(const CString& code, const CString& text, const CString& severity);
    void CopyFrom(const C_TCIStatus& other) { *this = other; }
    CString GetCode() const { return m_code; }
    CString GetText() const { return m_text; }
    CString GetSeverity() const { return m_severity; }
    // "%s,%s,%s" of code, text and severity.
    CString Format() const;
    // The same text in one buffer shared by every status of the process, valid until the next call.
    const char* FormatShared() const;
    void SetLibraryResult(int result);
    int GetLibraryResult() const { return m_libraryResult; }
    bool HasLibraryResult() const { return m_libraryResultSet != 0; }

    // Success is the code text "0".
    bool Succeeded() const { return m_code == "0"; }
    // The code as a number (0 for a text without one).
    int CodeNumber() const;

    // Status 10000 with the exception's message (at most 255 characters), severity "1".
    static C_TCIStatus FromExceptionQuiet(const std::exception& e);
    // As FromExceptionQuiet, and the message is shown to the user as the class library reports it.
    static C_TCIStatus FromException(const std::exception& e);

private:
    int m_libraryResult = 0;
    int m_libraryResultSet = 0;
    CString m_severity;
    CString m_code = "0";
    CString m_text;
};

// Runs op (returning C_TCIStatus); a thrown std::exception becomes `code` with `text`, or status
// 10000 with its message when no code is given.
template <typename Op>
C_TCIStatus TCIGuarded(Op op, int code = TCI_EXCEPTION, const char* text = nullptr)
{
    try {
        return op();
    } catch (const std::exception& e) {
        return text ? C_TCIStatus(code, text) : C_TCIStatus::FromExceptionQuiet(e);
    }
}
