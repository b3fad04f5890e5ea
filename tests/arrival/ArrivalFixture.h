// Shared fixture of the arrival tests: QTK.ini in a scratch folder, the session manager, a window
// registered for the library's messages.
#pragma once

#include "phonelib/core/QTKSessionMgr.h"
#include "tests/sessions/TestSessions.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace arrivaltest {

constexpr const char* kVendor = "vid_3c1e";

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

    std::unique_ptr<testsupport::ScratchDir> m_dir;
    std::unique_ptr<testsupport::RecordingWindow> m_window;
    CQTKSessionMgr* mgr = nullptr;
};

}  // namespace arrivaltest
