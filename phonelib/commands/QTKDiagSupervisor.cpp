// The installed DIAG supervisor.
#include "phonelib/commands/QTKDiagSupervisor.h"

#include <atomic>

namespace {
std::atomic<CQTKDiagSupervisor*> g_diag{nullptr};
}  // namespace

CQTKDiagSupervisor* CQTKDiagSupervisor::GetInstance()
{
    return g_diag.load();
}

void CQTKDiagSupervisor::SetInstance(CQTKDiagSupervisor* instance)
{
    g_diag = instance;
}
