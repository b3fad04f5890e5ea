// Registers the simulated phones' interface kinds with the simulated device tree.
#pragma once

namespace platform::device::sim {

// Kinds: "driver" (SimDriverEndpoint), "bootrom" (SimBootRom), "modem" (SimModemEndpoint), "switch"
// (SimSwitchEndpoint), "adb" (SimAdbEndpoint).
// Explicit rather than a static initialiser, which the linker would drop from the static library.
// Safe to call more than once.
void RegisterSimPhones();

}  // namespace platform::device::sim
