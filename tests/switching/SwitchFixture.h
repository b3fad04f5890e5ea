// Shared fixture of the switching tests: the library started on the simulated tree, phones whose
// interfaces take switch requests, the library's messages in the order they came, short switch waits.
#pragma once

#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/detect/QTKUSBConfigMgr.h"
#include "tests/detection/LibraryFixture.h"

#include <memory>
#include <string>
#include <vector>

namespace switchtest {

// Devices (no controllers) plugged into the detection tree's ehci0:
//   normal  pid 4b20: the maker's test-command interface (driver) and still-image, media-transfer
//           and mass-storage interfaces, each switching to "logger" for target 3
//   logger  pid 4b21: the same phone (serial) with the DSP logger on the maker's driver
//   cdrom   pid 4b22: the phone showing only mass storage; target 8 brings "normal"
//   parent  pid 4b23: the same phone in a configuration whose device node is the maker's switch parent
//           (target 3 brings "logger")
extern const char* const kDevices;

using detectiontest::Arr;
using detectiontest::Gone;
using detectiontest::Posted;
using detectiontest::Pre;
using detectiontest::Rem;

class SwitchTest : public detectiontest::LibraryTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // QTK.ini: vendor, logging, the lines of section Configuration, the switching devices'
    // configurations accepted by the driver-class road, then further sections.
    void WriteSwitchIni(const std::string& configuration = std::string(), const std::string& sections = std::string());
    // Adds devices (scenario text without controllers) to the tree.
    void Define(const std::string& devicesText);
    static CQTKSessionMgr& Mgr() { return *CQTKSessionMgr::GetInstance(); }
    // Forgets the messages so far, plugs the device at ehci0:<port> and waits until count came.
    bool PlugAndWait(const char* device, int port, size_t count);
    // Takes in the messages still queued for the window, then forgets them all.
    void ForgetPosted();
    // Waits until an arrival of each type has come for the device id.
    bool WaitForArrivals(WPARAM id, const std::vector<LPARAM>& types, DWORD timeoutMs = testsupport::kEventBoundMs);
    // The behaviour behind the present interface of the class whose link contains the text.
    template <typename T>
    std::shared_ptr<T> Endpoint(const char* className, const char* contains)
    {
        return std::dynamic_pointer_cast<T>(m_api->EndpointOf(LinkOf(className, contains)));
    }
};

}  // namespace switchtest
