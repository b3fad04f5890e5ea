// Test-command launcher: creating a phone's test-command instance with the table its TCI protocol
// number and the test-command option choose, built in or an external .tdb file.
#include "phonelib/commands/QTKTCILauncher.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKFileUtil.h"
#include "phonelib/detect/QTKModuleFolder.h"
#include "phonelib/sessions/QTKSession.h"

namespace {
// Picks the test-command table for a phone and starts its test-command interface with it.
// CreateTCIInterface reads the timeout, turns the low bits of the option into built-in or
// external, and gets a table name from GetCommandSet. For an external table, FindValidTDBFile
// turns that name into a path; if no file is found, the built-in name is used instead. TCIInitEx
// receives the name and the external flag as a pair, so whatever changes one must change the
// other.
constexpr const char* kSection = "TEST COMMAND";

struct CommandSet {
    int tciProtocol;
    const char* resource;
    // Entry in the settings section whose value names the external table, written without the .tdb
    // extension.
    const char* key;
};
// Protocols 0, 1 and 5 use the same table. Protocol 7 has no row, so GetCommandSet returns an
// empty name for it and creation ends with QTK_ERR_TCI_MODE.
const CommandSet kCommandSets[] = {
    {0, "#2011", "TCIR9VCommandSets"},        {1, "#2011", "TCIR9VCommandSets"},
    {5, "#2011", "TCIR9VCommandSets"},        {2, "#2015", "TCICDMALegacyCommandSets"},
    {3, "#2017", "TCITDMALegacyCommandSets"}, {4, "#2013", "TCITAVXCommandSets"},
    {6, "#2025", "TCIETMCommandSets"},        {8, "#2019", "TCIR9V3GCommandSets"},
    {9, "#2021", "TCIQLRCommandSets"},
};

void Log(QTKDeviceId deviceId, const char* format, const char* text = "")
{
    QTKLog(deviceId, QTK_LOG_NORMAL, QTK_LOGCAT_TCI, format, text);
}
}  // namespace

CString CQTKTCILauncher::GetCommandSet(int tciProtocol, int external)
{
    for (const CommandSet& set : kCommandSets) {
        if (set.tciProtocol != tciProtocol) continue;
        if (!external) return set.resource;
        CString name;
        // A setting that leaves the name empty also ends creation with QTK_ERR_TCI_MODE: the fall
        // back to the built-in table covers a missing file, not a missing name.
        CQTKSettings::GetString(kSection, set.key, name);
        return name;
    }
    return CString();
}

// Tries the module folder first, then the TestCmdPath setting. The path comes back without .tdb,
// which is added only for the existence tests. On false it still holds the last candidate, so use
// it only after true.
bool CQTKTCILauncher::FindValidTDBFile(const CString& tableName, CString& path)
{
    path = GetModuleFolder();
    if (!path.IsEmpty()) {
        Log(QTK_NO_DEVICE_ID, "CQTKTCILauncher::FindValidTDBFile - Dir = (%s) ", path.GetString());
        path += tableName;
        if (CQTKFileUtil::FileExists(path + ".tdb")) {
            Log(QTK_NO_DEVICE_ID, "CQTKTCILauncher::FindValidTDBFile - %s.tdb exists", tableName.GetString());
            return true;
        }
        Log(QTK_NO_DEVICE_ID, "CQTKTCILauncher::FindValidTDBFile - (%s) does NOT exist", (path + ".tdb").GetString());
    }
    Log(QTK_NO_DEVICE_ID, "CQTKTCILauncher::FindValidTDBFile - Unable to find tdb file");
    path.Empty();
    CQTKSettings::GetString(kSection, "TestCmdPath", path);
    if (path.IsEmpty() || path[path.GetLength() - 1] != '\\') path += '\\';
    path += tableName;
    if (CQTKFileUtil::FileExists(path + ".tdb")) {
        Log(QTK_NO_DEVICE_ID, "CQTKTCILauncher::FindValidTDBFile - Find tdb, Path = (%s) ", path.GetString());
        return true;
    }
    Log(QTK_NO_DEVICE_ID, "CQTKTCILauncher::FindValidTDBFile - (%s) does NOT exist", (path + ".tdb").GetString());
    return false;
}

QTKResultCode CQTKTCILauncher::CreateTCIInterface(CQTKSession* session)
{
    if (!session) return QTK_ERR_TCI_NOT_INITIALIZED;
    int timeout = 0;
    if (CQTKSettings::GetInt(kSection, "TCICommandTimeout", timeout) == QTK_OK) {
        m_commandTimeout = static_cast<std::uint32_t>(timeout);
    } else {
        m_commandTimeout = 8000;
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, QTK_LOGCAT_TCI,
               "CQTKTCILauncher::CreateTCIInterface - Unable to read TCICommandTimeout from INI file, use default (%d)",
               static_cast<int>(m_commandTimeout));
    }
    const QTKDeviceId deviceId = session->GetDeviceId();
    const int tciProtocol = session->GetTCIProtocol();
    int external = 1;
    // Only the low four bits choose: 0x12 acts as 2 and takes the built-in table, while 0x13
    // leaves 3 and is refused.
    switch (m_tcmdOption & 0x0F) {
        case 2:
            external = 0;
            break;
        case 4:
            external = 1;
            break;
        case 8:
            // The result is not checked: external keeps its starting value of 1 if the read leaves
            // it untouched.
            CQTKSettings::GetInt(kSection, "TCIExternal", external);
            break;
        default:
            QTKLog(deviceId, QTK_LOG_ERROR, QTK_LOGCAT_TCI,
                   "CQTKTCILauncher::CreateTCIInterface - Unknown TCMD option (%d)", m_tcmdOption);
            return QTK_ERR_TCI_MODE;
    }
    // Folds a setting such as 5 or -1 to 1, so TCIInitEx is given just 0 or 1.
    external = external != 0;
    CString name = GetCommandSet(tciProtocol, external);
    if (name.IsEmpty()) return QTK_ERR_TCI_MODE;
    if (external) {
        CString path;
        if (FindValidTDBFile(name, path)) {
            name = path;
        } else {
            Log(deviceId, "CQTKTCILauncher::CreateTCIInterface - Use internal Database(%s)", name.GetString());
            // Clear the flag along with the name: a resource name must not be passed on as an
            // external file.
            external = 0;
            name = GetCommandSet(tciProtocol, 0);
        }
    }
    // Empty means success; any text from TCIInitEx counts as failure.
    CString status;
    {
        // Under the phone's command mutex: a rebuild never frees a table under a running command.
        CQTKMutexLock hold(session->GetSessionMutex());
        status = TCIInitEx(session, name, external);
    }
    if (status.IsEmpty()) {
        Log(deviceId, "CQTKTCILauncher::CreateTCIInterface - TCIInitEx OK");
        return QTK_OK;
    }
    QTKLog(deviceId, QTK_LOG_ERROR, QTK_LOGCAT_TCI, "CQTKTCILauncher::CreateTCIInterface - TCIInitEx failed");
    return QTK_ERR_TCI_NOT_INITIALIZED;
}
