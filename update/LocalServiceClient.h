// The client of the local web-service program (webservice\Tbvw.exe, TCP on 127.0.0.1): one question
// "is there new phone software for this record" per client, and CheckNewSoftware, which asks it.
#pragma once

#include "platform/afx/AfxString.h"
#include "platform/win/UniqueHandle.h"
#include "update/RegisteredDevice.h"
#include "update/UpdateEnvironment.h"

#include <winsock2.h>

#include <vector>

struct NewSoftwareRequest {
    enum Field {
        APFlex,
        APLogo,
        APResource,
        APSecuritySetup,
        APSetup,
        APVersion,
        BootLoader,
        BPSoftware,
        BPFlex,
        Kjava,
        LanguagePack,
        RequestType,
        PRI,
        ROFS,
        ROFS2,
        kCount
    };
    CString fields[kCount];

    static NewSoftwareRequest FromRecord(const RegisteredDevice& record);
    // Fields 0 to 12, then ROFS 2, then ROFS, joined by ';'.
    CString WireText() const;
};

struct NewSoftwareReply {
    CString modelName;
    CString newSoftware;  // "TRUE" (any case): new software exists
    CString message;
    BOOL modelNameValid = FALSE;  // the fourth field is "TRUE" exactly
    int status = 0;               // 0: the service answered; 1: the exchange failed
};

class CLocalServiceClient {
public:
    // stopEvent: set by the owner to end every wait at once (may be null).
    CLocalServiceClient(const UpdateEnvironment& env, HANDLE stopEvent = nullptr);
    virtual ~CLocalServiceClient();
    CLocalServiceClient(const CLocalServiceClient&) = delete;
    CLocalServiceClient& operator=(const CLocalServiceClient&) = delete;

    BOOL Run(const NewSoftwareRequest& request, NewSoftwareReply& reply);

    // The 16-bit little-endian length and the text; empty when the text does not fit 16 bits.
    std::vector<char> BuildRequest(const NewSoftwareRequest& request, int& length);
    // FALSE when the fifth field is empty (or missing); fields past the fifth are ignored.
    static BOOL ParseReply(const char* bytes, int length, NewSoftwareReply& reply);

private:
    BOOL Connect();
    BOOL ConnectOnce();
    int Send(const char* bytes, int length);
    // Reads until `done` holds for what arrived or the buffer is full; three waits that bring nothing
    // fail it. Bytes received.
    int ReceiveUntil(char* buffer, int size, bool (*done)(const char*, int));
    int ReceiveOnce(char* buffer, int size, DWORD waitMs);
    BOOL Close();
    bool Stopping() const;
    BOOL StartService();
    BOOL Fail(NewSoftwareReply& reply, const char* message);

    const UpdateEnvironment& m_env;
    HANDLE m_stop;
    SOCKET m_socket = INVALID_SOCKET;
    CString m_folder;
    CString m_request;
    CString m_greeting = "NewSoftwareCheck";
    UniqueHandle m_service;  // the started service program
    bool m_winsock = false;
};

// result: 0 new software, 1 none, 2 to 4 failures (4: the exchange failed); message: the reply's or the
// failure's text. A valid model name of the reply fills an empty model_name and sets recordChanged.
// TRUE when the service said there is new software.
BOOL CheckNewSoftware(RegisteredDevice& record, int& result, CString& message, BOOL& recordChanged,
                      const UpdateEnvironment& env, HANDLE stopEvent = nullptr);
