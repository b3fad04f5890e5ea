// CSrpClient: the driver and program version checks (three attempts each) and the device-warranty query.
#include "update/SrpClient.h"

#include "platform/log/LogText.h"

#include <functional>

namespace {

// Ends one attempt: the reply is released whatever it said.
struct AttemptReset {
    CSrpClient& client;
    // Runs at the end of each pass of the loop, through continue and return alike, so whatever a
    // check wants to keep must be copied to other members before then.
    ~AttemptReset()
    {
        client.m_pReader.reset();
        client.m_Parameters.RemoveAll();
        client.m_strFunGrp.Empty();
        client.m_strOpcode.Empty();
        client.m_strOperationStatus.Empty();
        client.m_strMessage.Empty();
    }
};

void LogWrongReply(CAppLog* log, const CSrpClient& c)
{
    // Both spellings of status 1 mark a session failure, but this only changes the wording of the
    // log line; the attempt is repeated like any other wrong reply.
    bool session = c.m_strOperationStatus == "01" || c.m_strOperationStatus == "1";
    Log(log, LOG_SRP,
        session ? "SRP Operation failed with code <%s> <%s> - Session failure - FG<%s> OC<%s>\n"
                : "SRP Operation failed with code <%s> <%s> FG<%s> OC<%s>\n",
        c.m_strOperationStatus.GetString(), c.m_strMessage.GetString(), c.m_strFunGrp.GetString(),
        c.m_strOpcode.GetString());
}

}  // namespace

// The frame of both version checks: up to three attempts, each released whatever its reply said.
struct CSrpClient::VersionCheck {
    // The reply carries another opcode than the request: "05" is answered by "55" and "08" by
    // "56".
    const char* replyOpcode;
    const char* requested;  // logged once the service answered
    const char* noProper;   // logged for a reply without the parameters
    // Sends the request and returns an SrpResultCode; only SRP_SUCCESS leaves a reply to read.
    std::function<int()> send;
    // Judges the number of parameters in the parsed reply, before read looks at their names.
    std::function<bool(int count)> enoughParameters;
    // Reads an answer of the right shape: true when it settles the check.
    std::function<bool()> read;
};

// Each attempt passes four gates in turn: sent, right status and opcode, enough parameters,
// accepted by read. Failing one starts the next attempt at once, without a pause; false means that
// three attempts have failed.
bool CSrpClient::RunVersionCheck(const VersionCheck& check)
{
    for (int attempt = 0; attempt < 3; ++attempt) {
        AttemptReset reset{*this};
        int code = check.send();
        if (code != SRP_SUCCESS) {
            GetResultText(code);
            continue;
        }
        Log(m_pLog, LOG_SRP, "%s", check.requested);
        // IsStatusOk must stay first in this condition: it parses the reply, which fills the
        // function group and opcode compared here and the parameters counted below.
        if (!IsStatusOk() || m_strFunGrp != "04" || m_strOpcode != check.replyOpcode) {
            LogWrongReply(m_pLog, *this);
            continue;
        }
        if (!check.enoughParameters(m_Parameters.GetSize())) {
            Log(m_pLog, LOG_SRP, "%s", check.noProper);
            continue;
        }
        if (check.read()) return true;
    }
    return false;
}

// Returns FALSE when the service named a driver to download, and TRUE otherwise, even when no
// attempt was answered. A caller has to look at answered to tell "nothing newer" from "no answer".
BOOL CSrpClient::CheckDriverVersion(BOOL& answered)
{
    // Cleared first, because the return value depends on it and an address from an earlier check
    // would count as a new find.
    m_strDriverURL.Empty();
    VersionCheck check{"55",
                       "STATUS: Driver Version Verification has been requested.\n",
                       "No proper response for Driver Version Verification\n",
                       [this] {
                           // Sends the version held in m_strDriverVersion; a settled check later
                           // replaces that member with the version the service reports.
                           return SendRequest("02", "05", "hardware", m_strHardware, "OS", m_strOS, "driverversion",
                                              m_strDriverVersion);
                       },
                       [](int count) { return count == 2; },
                       [this] {
                           // These codes come in the message of a reply whose status was already
                           // "00" or "0", so they need a test of their own. For example, status
                           // "00" with message "03" is refused here and tried again.
                           const char* refusal =
                               m_strMessage == "01"   ? "Error in session validation,try later\n"
                               : m_strMessage == "02" ? "No Device driver exists for the specified hardware,try later\n"
                               : m_strMessage == "03" ? "No Device driver exists for the specified OS,try later\n"
                               : m_strMessage == "04" ? "Problem in Server Database,try later\n"
                                                      : nullptr;
                           if (refusal) {
                               Log(m_pLog, LOG_SRP, "%s", refusal);
                               return false;
                           }
                           // Copied out before AttemptReset empties the parameter list. A
                           // parameter the reply lacks gives an empty string, and an empty address
                           // makes the check return TRUE.
                           m_strDriverURL = GetParameter("DeviceDriverVersion_URL");
                           m_strDriverVersion = GetParameter("DeviceDriverVersion");
                           Log(m_pLog, LOG_SRP, "The latest driver version is: %s\n", m_strDriverVersion.GetString());
                           Log(m_pLog, LOG_SRP, "The latest driver is located at: %s\n", m_strDriverURL.GetString());
                           return true;
                       }};
    answered = RunVersionCheck(check) ? TRUE : FALSE;
    return answered && !m_strDriverURL.IsEmpty() ? FALSE : TRUE;
}

// Works like CheckDriverVersion, with the same meaning of the return value and of answered, but
// accepts two or more parameters and knows a single refusal code.
BOOL CSrpClient::CheckApVersion(BOOL& answered)
{
    m_strAPURL.Empty();
    VersionCheck check{"56",
                       "STATUS: Tidecall Version Verification has been requested.\n",
                       "No proper response for Tidecall Version Verification\n",
                       [this] {
                           // The empty third pair selects the three-pair SendRequest, which
                           // reports errors to the log and does not reread the session file. It
                           // still goes out, as a parameter with empty name and value.
                           return SendRequest("02", "08", "apclientversion", m_strAPVersion, "Use_case_set", CString(),
                                              "", CString());
                       },
                       [](int count) { return count >= 2; },
                       [this] {
                           if (m_strMessage == "01") {
                               Log(m_pLog, LOG_SRP, "Error in session validation,try later\n");
                               return false;
                           }
                           m_strAPURL = GetParameter("ConsumerClienturl");
                           // The version is only logged; unlike the driver check, m_strAPVersion
                           // keeps the value it was given.
                           Log(m_pLog, LOG_SRP, "The latest Tidecall version is: %s\n",
                               GetParameter("ConsumerClientVersion").GetString());
                           Log(m_pLog, LOG_SRP, "The latest Tidecall is located at: %s\n", m_strAPURL.GetString());
                           return true;
                       }};
    answered = RunVersionCheck(check) ? TRUE : FALSE;
    return answered && !m_strAPURL.IsEmpty() ? FALSE : TRUE;
}

// Call before ECVerifyDeviceWarranty, which sends both values as they stand, even when empty.
void CSrpClient::SetSerialNumber(const CString& type, const CString& number)
{
    m_strSerialType = type;
    m_strSerialNumber = number;
}

// Tries up to three times and returns TRUE only for a device in warranty. The code belongs to the
// last attempt made, since each SendRequest overwrites it.
BOOL CSrpClient::ECVerifyDeviceWarranty(int& code, CString& message)
{
    // S_FALSE, for a thread already initialised, also counts as success and needs its own
    // CoUninitialize. A failure, such as a thread in the other apartment mode, must not be
    // balanced.
    bool entered = SUCCEEDED(CoInitialize(nullptr));
    code = SRP_SUCCESS;
    BOOL result = FALSE;
    bool settled = false;
    for (int attempt = 0; attempt < 3 && !settled; ++attempt) {
        Log(m_pLog, LOG_KZUM,
            "ECVerifyDeviceWarranty(): Send request Serialnumbertype<%s>, Serialnumber<%s> to server\n",
            platform::LogText(m_strSerialType).GetString(), platform::LogText(m_strSerialNumber).GetString());
        code = SendRequest("07", "13", "serialnumbertype", m_strSerialType, "serialnumber", m_strSerialNumber);
        if (code == SRP_SUCCESS) {
            ParseResponse();
            CString wrong;
            wrong.Format("SRP Operation failed with code <%s> <%s> FG<%s> OC<%s>", m_strOperationStatus.GetString(),
                         m_strMessage.GetString(), m_strFunGrp.GetString(), m_strOpcode.GetString());
            // Status and parameter count mean something only in a reply of the expected kind, so
            // group and opcode are tested first. On a mismatch code stays SRP_SUCCESS while result
            // stays FALSE, which VerifyWarranty turns into 6.
            if (m_strFunGrp != "08" || m_strOpcode != "48") {
                m_strWarrantyMessage = wrong;
            } else if (m_Parameters.GetSize() != 1) {
                m_strWarrantyMessage = "No proper response for device warranty Verification";
            } else if (m_strOperationStatus == "00") {
                m_strWarrantyStatus = GetParameter("Warranty_Status");
                // Any other text counts as out of warranty: "in warranty" gives TRUE and 500,
                // while "Expired" or an empty value gives FALSE and 517.
                result = m_strWarrantyStatus.CompareNoCase("In Warranty") == 0 ? TRUE : FALSE;
                code = result ? SRP_SUCCESS : SRP_OUT_OF_WARRANTY;
                m_strWarrantyMessage = result ? "" : "Out of Warranty";
                // Only a status "00" reply ends the loop early. A refused serial number or a
                // server reported down is asked again until the attempts run out.
                settled = true;
            } else if (m_strOperationStatus == "02" || m_strOperationStatus == "03") {
                code = SRP_INVALID_SERIAL;
                m_strWarrantyMessage = "Invalid serial number!";
            } else if (m_strOperationStatus == "04") {
                code = SRP_SERVER_DOWN;
                m_strWarrantyMessage = "UPD server is down";
            } else {
                m_strWarrantyMessage = wrong;
            }
        } else {
            GetResultText(code);
        }
        // Must follow the reading of the reply, because it clears the parameters and overwrites
        // the group, opcode, message and status.
        CheckServerAlarm();
    }
    message = m_strWarrantyMessage;
    // The DOM document is a COM object and has to be released before CoUninitialize.
    m_pReader.reset();
    if (entered) CoUninitialize();
    return result;
}

BOOL VerifyWarranty(const CString& type, const CString& number, int& result, CString& message,
                    const UpdateEnvironment& env)
{
    // Case does not matter, so "imei" passes, and it is sent on as typed.
    if (type.CompareNoCase("IMEI") != 0 && type.CompareNoCase("ESN") != 0 && type.CompareNoCase("MEID") != 0) {
        result = 2;
        message = "Invalid serial type!";
        return FALSE;
    }
    if (number.IsEmpty()) {
        result = 3;
        message = "Invalid serial number";
        return FALSE;
    }
    // Declared before the client, which keeps a pointer to it, so that it is destroyed after the
    // client.
    CAppLog log(env.tray.programFolder);
    CSrpClient client(&log, env.tray.programFolder, env);
    if (!client.TestConnection(env.connectionTestUrl)) {
        result = 4;
        message = "No internet connection";
        return FALSE;
    }
    client.SetSerialNumber(type, number);
    int code = SRP_SUCCESS;
    BOOL inWarranty = client.ECVerifyDeviceWarranty(code, message);
    // Folds the client's codes into the small result numbers: 515 becomes 3 and 516 becomes 5,
    // while 503, 504, 506 and 507 fall to the default, 6.
    switch (code) {
        case SRP_SUCCESS:
            result = inWarranty ? 0 : 6;  // 500 without a settled reply is no answer
            break;
        case SRP_OUT_OF_WARRANTY:
            result = 1;
            break;
        case SRP_INVALID_SERIAL:
            result = 3;
            break;
        case SRP_NO_INTERNET:
            result = 4;
            break;
        case SRP_SESSION_TIMEOUT:
        case SRP_SERVER_DOWN:
            result = 5;
            break;
        default:
            result = 6;
            break;
    }
    return inWarranty;
}
