// Shared fixture of the arrival tests: QTK.ini in a scratch folder, the session manager, a window
// registered for the library's messages.
#pragma once

#include "phonelib/core/QTKSessionMgr.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "tests/sessions/TestSessions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace arrivaltest {

constexpr const char* kVendor = "vid_3c1e";

// One controller and a phone with a test-command and a still-image interface, plugged at port 3.
extern const char* const kTree;

// The device backend is the simulated tree for every test: the device-ID manager reads the hubs
// at start-up.
class ArrivalTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Rewrites QTK.ini: vendor list, full logging and the extra lines.
    void WriteIni(const std::string& extra);
    testsessions::TestSession* Insert(QTKDeviceId id, QTKSessionType type = QTK_SESSION_USB, const char* tid = "0.1");
    // The library messages the window got so far, after pumping briefly.
    std::vector<testsupport::RecordingWindow::Message> Got(UINT id);
    std::string LogText();
    // The first present interface of the class (scenario name), as the tree names it.
    CString PresentLink(const char* className);

    std::unique_ptr<testsupport::ScratchDir> m_dir;
    std::unique_ptr<platform::device::sim::SimDeviceApi> m_api;
    std::unique_ptr<testsupport::RecordingWindow> m_window;
    CQTKSessionMgr* mgr = nullptr;
};

}  // namespace arrivaltest
