// Shared fixture of the detection tests: a simulated tree installed as the device backend, QTK.ini.
#pragma once

#include "platform/simdevice/SimDeviceApi.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace detecttest {

// Two controllers; a three-interface phone, a one-interface phone, a foreign device and two hubs
// are defined, and nothing is plugged.
extern const char* const kTreeText;

// Vendor of the test phones, as QTK_VIDS lists it.
constexpr const char* kVendor = "vid_3c1e";

// A device with one interface of the maker's driver class.
platform::device::sim::SimDeviceSpec OneInterfaceDevice(const char* name, WORD vid, WORD pid);

class DetectTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes QTK.ini: the vendor list, full logging and the extra lines.
    void WriteIni(const std::string& extra);

    void Plug(const char* device, const char* where);
    void Unplug(const char* device);
    // The present interface of the class whose link contains the text.
    std::string LinkOf(const char* className, const char* contains);
    // Text of the core log written so far.
    std::string LogText();

    std::unique_ptr<testsupport::ScratchDir> m_dir;
    std::string m_marker;
    std::unique_ptr<platform::device::sim::SimDeviceApi> m_api;
};

}  // namespace detecttest
