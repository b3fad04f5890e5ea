// Where a test ends the installer from inside.
#include "install/HaltPoint.h"

#include <windows.h>

#include <cstdlib>
#include <string>

namespace installer {
namespace {

struct HaltRequest {
    std::string point;  // empty: no test asked
    long count = 1;
    long reached = 0;
};

HaltRequest ReadRequest()
{
    HaltRequest request;
    char value[64] = {};
    const DWORD n = GetEnvironmentVariableA("HALVANE_INSTALLER_HALT", value, sizeof(value));
    if (n == 0 || n >= sizeof(value)) return request;
    request.point = value;
    const size_t colon = request.point.find(':');
    if (colon != std::string::npos) {
        request.count = std::strtol(value + colon + 1, nullptr, 10);
        request.point.resize(colon);
    }
    return request;
}

}  // namespace

void HaltPoint(const char* point)
{
    static HaltRequest request = ReadRequest();
    if (request.point.empty() || request.point != point || ++request.reached != request.count) return;
    TerminateProcess(GetCurrentProcess(), ERROR_PROCESS_ABORTED);
}

}  // namespace installer
