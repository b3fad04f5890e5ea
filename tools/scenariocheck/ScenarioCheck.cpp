// scenariocheck: loads a scenario file with the simulated device tree's loader, as a program does
// through HALVANE_DEVICE_SCENARIO, and exits 1 when the loader refuses it, with the loader's own line
// on stderr; 0 when it loads. Its devices plug and leave with the check (scripts/run.sh).
//
//   scenariocheck.exe <scenario file>
#include "platform/simdevice/SimDeviceApi.h"

#include <cstdio>
#include <fstream>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: scenariocheck.exe <scenario file>\n");
        return 2;
    }
    platform::device::sim::SimDeviceApi tree;
    if (tree.LoadScenario(argv[1])) return 0;
    // The loader names a file it refuses; one it cannot open it leaves to its caller, as the programs'
    // seam does.
    if (!std::ifstream(argv[1])) std::fprintf(stderr, "simulated devices: cannot read scenario %s\n", argv[1]);
    return 1;
}
