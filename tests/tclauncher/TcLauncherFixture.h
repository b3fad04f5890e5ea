// Fixture of the launcher and instance tests: QTK.ini and the core log in a scratch folder; every
// instance and the table cache released afterwards.
#pragma once

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "tcutil/TCIInterface.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tctest {

class TcLibrary : public ::testing::Test {
protected:
    void SetUp() override { WriteIni(""); }
    void TearDown() override
    {
        TCIReleaseAll();
        qtk::log::Delete();
        CQTKSettings::SetIniFilePath(CString());
        m_dir.reset();
    }
    void WriteIni(const std::string& extra)
    {
        if (!m_dir) m_dir = std::make_unique<testsupport::ScratchDir>("tclib");
        ASSERT_TRUE(
            testsupport::WriteFileText(m_dir->File("QTK.ini"), "[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n" + extra));
        CQTKSettings::SetIniFilePath(m_dir->Path());
        qtk::log::GetOrCreateAndConfigure();
    }
    std::string Log() { return testsupport::ReadFileText(qtk::log::CurrentFilePath()); }
    static std::string Text(const char* text) { return text ? text : ""; }
    static std::string Text(const CString& text) { return text.GetString(); }

    std::unique_ptr<testsupport::ScratchDir> m_dir;
};

}  // namespace tctest
