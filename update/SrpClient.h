// CSrpClient, the client of the maker's SRP web service: SOAP requests named by a function group and an
// opcode with name/value parameters, POSTed through WinINet and read back through the MSXML document
// object model by XPath; the connection test any thread may use; the driver and program version
// checks and the update-check worker that downloads and prepares what they find.
#pragma once

#include "platform/afx/AfxColl.h"
#include "platform/afx/AfxString.h"
#include "platform/afx/AfxSync.h"
#include "platform/afx/WorkerThread.h"
#include "platform/win/ComPtr.h"
#include "platform/win/UniqueHandle.h"
#include "tray/AppLog.h"
#include "update/UpdateEnvironment.h"
#include "update/UpdateMessages.h"

#include <windows.h>
#include <msxml2.h>

enum SrpResultCode {
    SRP_SUCCESS = 500,
    SRP_DOWNLOAD_FAILED = 501,
    SRP_NO_INTERNET = 502,
    SRP_CONNECTOR_FAILED = 503,
    SRP_SERIALIZER_FAILED = 504,
    SRP_COMPOSER_FAILED = 505,
    SRP_READER_FAILED = 506,
    SRP_SERVER_OPERATION_FAILED = 507,
    SRP_INVALID_PARAMETER_COUNT = 508,
    SRP_SESSION_TIMEOUT = 509,
    SRP_CONNECTION_STATUS = 510,
    SRP_CLIENT_DOWNLOADED = 511,
    SRP_NO_MATRIX = 512,
    SRP_MATRIX_NOT_LATEST = 513,
    SRP_NO_MATRIX_INFORMATION = 514,
    SRP_INVALID_SERIAL = 515,
    SRP_SERVER_DOWN = 516,
    SRP_OUT_OF_WARRANTY = 517,
};
const char* SrpResultText(int code);

// wParam of WM_FINISH_CHECK_FOR_UPDATES.
enum UpdateResult {
    UPDATE_PROGRAM_READY = 0,
    UPDATE_NO_NETWORK = 1,
    UPDATE_DRIVER_READY = 3,
    UPDATE_DOWNLOAD_FAILED = 4,
    UPDATE_NONE = 5,
    UPDATE_DOWNLOADING = 6,
};

// One result of the update-check worker as the main dialog takes it from the mailbox.
struct UpdateFinish {
    int result = 0;
    CString name;  // the installer's name (an archive's without its extension)
    CString path;  // the file the installer step is to run, in this run's own download folder
};

struct SrpParameter {
    CString name;
    CString value;
};

class CSrpClient {
public:
    CSrpClient(HWND owner, CAppLog* log, const CString& programFolder, const CString& programVersion,
               const UpdateEnvironment& env);
    // The warranty query's client: no owner window, version or system texts.
    CSrpClient(CAppLog* log, const CString& programFolder, const UpdateEnvironment& env);
    // Stops the worker (its transfers and waits end at once) and joins it.
    virtual ~CSrpClient();
    CSrpClient(const CSrpClient&) = delete;
    CSrpClient& operator=(const CSrpClient&) = delete;

    BOOL TestConnection(const CString& address);
    int SendRequest(const char* funGrp, const char* opcode, const char* name1, const CString& value1, const char* name2,
                    const CString& value2);
    int SendRequest(const char* funGrp, const char* opcode, const char* name1, const CString& value1, const char* name2,
                    const CString& value2, const char* name3, const CString& value3);

    void ParseResponse();
    CString GetNodeText(const char* xpath);
    CString GetNodeTextAt(const char* xpath, long index);
    CString GetParameter(const char* name) const;
    BOOL IsStatusOk();
    void CheckServerAlarm();
    void GetResultText(int code);

    BOOL CheckDriverVersion(BOOL& answered);
    BOOL CheckApVersion(BOOL& answered);
    void SetSerialNumber(const CString& type, const CString& number);
    BOOL ECVerifyDeviceWarranty(int& code, CString& message);

    BOOL GetSystemStrings(CString& os, CString& hardware);
    CString ReadSessionId();

    // The update-check worker (its own file).
    BOOL StartUpdateCheck(int driverCheck, int programCheck);
    DWORD UpdateCheckThread();
    BOOL GetInstalledDriverVersion();
    static void NormalizeDriverVersion(CString& version);
    // Part by part, numerically ("DD05.100.01" is newer than "DD05.99.01"): <0, 0, >0.
    static int CompareDriverVersions(const CString& a, const CString& b);
    BOOL DownloadFile(const CString& address, const CString& folder, CString* savedPath = nullptr);
    BOOL ExtractArchive(const CString& programFolder, const CString& archive, const CString& outputFolder);
    static void QuotePath(CString& path);
    // The worker's result of a WM_FINISH_CHECK_FOR_UPDATES whose cookie is waiting.
    bool TakeUpdateResult(LPARAM cookie, UpdateFinish& finish);

    CString m_strHardware;
    CString m_strOS;
    CString m_strDriverVersion;
    CString m_strDriverURL;
    CString m_strAPVersion;
    CString m_strAPURL;
    CString m_strWarrantyMessage;
    int m_nDriverCheck = 0;
    int m_nAPCheck = 0;
    CString m_strSerialType;
    CString m_strSerialNumber;
    CString m_strWarrantyStatus;
    platform::ComPtr<IXMLDOMDocument> m_pReader;
    CString m_strFunGrp;
    CString m_strOpcode;
    CString m_strOperationStatus;
    CString m_strMessage;
    CArray<SrpParameter> m_Parameters;
    CString m_strEndPointURL;
    CString m_strSessionHeader;
    CString m_strAppFolder;
    HWND m_hOwnerWnd = nullptr;
    CAppLog* m_pLog;
    CCriticalSection m_csRequest;

private:
    struct Operation;
    struct VersionCheck;
    bool RunVersionCheck(const VersionCheck& check);
    int Exchange(const Operation& op, bool toStandardOutput);
    void ClearReply();
    void ReadEndpoint();
    void ComError(const CString& text, bool toStandardOutput);
    void PostResult(int result, const CString& name = CString(), const CString& path = CString());
    BOOL PrepareDownload(const CString& address, int readyResult);

    UpdateEnvironment m_env;
    UniqueHandle m_stop;  // manual-reset: the client is going away
    CFinishMailbox<UpdateFinish> m_results;
    platform::WorkerThread m_worker;
    CString m_runFolder;  // this run's download folder
};

// result: 0 in warranty, 1 out of warranty, 2 bad serial type, 3 bad serial number, 4 no internet,
// 5 session time-out or server down, 6 any other failure.
BOOL VerifyWarranty(const CString& type, const CString& number, int& result, CString& message,
                    const UpdateEnvironment& env = UpdateEnvironment::ForRunningProgram());
