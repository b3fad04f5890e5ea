// Probes for the maker's programs: process names from the routing table and their mutexes.
#include "tray/CorvaAppProbe.h"

#include "platform/win/UniqueHandle.h"
#include "tray/RoutingTable.h"

#include <psapi.h>

#include <vector>

namespace {

const char kVktMutex[] = "CorvalinVkt";
const char kQtkMutex[] = "Corvalin Zdmq-SDK Communication Framework";

CString ProcessBaseName(DWORD pid)
{
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process)
        return CString();
    std::vector<wchar_t> path(1024, L'\0');
    DWORD size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, path.data(), &size))
        return CString();
    CString full = WideToAnsiString(path.data());
    return full.Mid(full.ReverseFind('\\') + 1);
}

}  // namespace

BOOL IsProcessRunning(const char* programName)
{
    if (!programName || !*programName)
        return FALSE;
    DWORD ids[1024];
    DWORD bytes = 0;
    if (!EnumProcesses(ids, sizeof(ids), &bytes))
        return FALSE;
    for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
        CString name = ProcessBaseName(ids[i]);
        if (!name.IsEmpty() && CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, name, -1, programName, -1) == CSTR_EQUAL)
            return TRUE;
    }
    return FALSE;
}

BOOL CheckCorvaAppRunning(CAppLog* log, const TrayEnvironment& env)
{
    CStringArray names;
    CRoutingTable(log, env).GetCorvaAppNames(names);
    for (const CString& name : names) {
        if (IsProcessRunning(name)) {
            Log(log, LOG_PLAIN, "CKvqServiceDlg::CheckCorvaAppRunning(), find [%s]", name.GetString());
            return TRUE;
        }
    }
    if (UniqueHandle vkt{OpenMutexA(SYNCHRONIZE, FALSE, kVktMutex)}) {
        Log(log, LOG_PLAIN, "CKvqServiceDlg::CheckCorvaAppRunning(), find MUTEX_VKT");
        return TRUE;
    }
    if (UniqueHandle qtk{OpenMutexA(SYNCHRONIZE, FALSE, kQtkMutex)}) {
        // That program holds its mutex while it talks to a phone: a free mutex means it is idle.
        DWORD r = WaitForSingleObject(qtk.get(), 10);
        if (r == WAIT_OBJECT_0 || r == WAIT_ABANDONED)
            ReleaseMutex(qtk.get());
        if (r == WAIT_TIMEOUT) {
            Log(log, LOG_PLAIN, "CKvqServiceDlg::CheckCorvaAppRunning(), find MUTEX_QTK");
            return TRUE;
        }
    }
    return FALSE;
}
