// Probes for the maker's programs: process names from the routing table and their mutexes.
#include "tray/CorvaAppProbe.h"

#include "platform/afx/AfxSync.h"
#include "platform/win/ProcessList.h"
#include "platform/win/UniqueHandle.h"
#include "tray/RoutingTable.h"

namespace {

const char kVktMutex[] = "CorvalinVkt";
const char kQtkMutex[] = "Corvalin Zdmq-SDK Communication Framework";

}  // namespace

BOOL IsProcessRunning(const char* programName)
{
    if (!programName || !*programName) return FALSE;
    return platform::FindProcessByName(AnsiToWide(programName).c_str()) ? TRUE : FALSE;
}

// The "CKvqServiceDlg::" log texts here are fixed texts: they name the dialog's method, as the product
// has always written them, though the check lives here now.
BOOL CheckCorvaAppRunning(CAppLog* log, const TrayEnvironment& env)
{
    CStringArray names;
    CRoutingTable(log, env).GetCorvaAppNames(names);
    // One snapshot for all the names: this runs on every arrival, before the phone is read.
    const platform::ProcessSnapshot running;
    for (const CString& name : names) {
        if (running.Find(AnsiToWide(name).c_str())) {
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
        if (!CTryLock(qtk.get(), 10)) {
            Log(log, LOG_PLAIN, "CKvqServiceDlg::CheckCorvaAppRunning(), find MUTEX_QTK");
            return TRUE;
        }
    }
    return FALSE;
}
