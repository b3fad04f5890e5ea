// Shared fixture of the USB driver session tests: a simulated phone whose driver interface (or boot
// ROM) the test can reach, QTK.ini and the core log in a scratch folder.
#pragma once

#include "platform/simdevice/SimDeviceApi.h"
#include "platform/simphone/SimBootRom.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace usbtest {

using Bytes = std::vector<BYTE>;

class UsbDriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void WriteIni(const std::string& extra);
    // Loads the tree; the endpoint created for kind "probe-driver" or "probe-bootrom" is kept.
    void Load(const std::string& treeText);
    CString Link(const char* contains);
    std::string Log();

    std::unique_ptr<testsupport::ScratchDir> m_dir;
    std::unique_ptr<platform::device::sim::SimDeviceApi> m_api;
    platform::device::sim::SimDriverEndpoint* m_driver = nullptr;
    platform::device::sim::SimBootRom* m_bootRom = nullptr;
};

}  // namespace usbtest
