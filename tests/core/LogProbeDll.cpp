// A copy of the library in a DLL, so a test can load it from a folder of any length and have it write
// its files there.
#include "phonelib/core/QTKLog.h"
#include "phonelib/sessions/QTKTIUSBSession.h"

#include <windows.h>

// Logs one error line with everything enabled, hands back the log file's path, then deletes the logger.
extern "C" __declspec(dllexport) int ProbeLogInModuleFolder(char* path, int size)
{
    qtk::log::SetLevelAndFlush(0xF, 1);
    QTKLog(3, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "written from %s", "a deep folder");
    CString file = qtk::log::CurrentFilePath();
    lstrcpynA(path, file, size);
    qtk::log::Delete();
    return file.GetLength();
}

// Records one TI public ID beside the module, as a boot-ROM session does.
extern "C" __declspec(dllexport) void ProbePublicIdInModuleFolder(const char* id)
{
    CQTKTIUSBSession::RecordPublicId(id);
}
