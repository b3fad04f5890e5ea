// Shared by the DIAG tests: frames built with an independent CRC, and a QTK.ini of the test's own
// with the core log on.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "platform/simphone/SimDiag.h"
#include "tests/support/TestSupport.h"

namespace diagtest {

using Bytes = std::vector<BYTE>;

// A frame on the wire from its unescaped bytes: CRC (low byte first), escapes, flag.
inline Bytes Wire(Bytes body)
{
    const WORD crc = platform::device::sim::SimDiag::Crc(body);
    body.push_back(static_cast<BYTE>(crc & 0xFF));
    body.push_back(static_cast<BYTE>(crc >> 8));
    Bytes wire;
    for (BYTE b : body) {
        if (b == 0x7E || b == 0x7D) {
            wire.push_back(0x7D);
            b ^= 0x20;
        }
        wire.push_back(b);
    }
    wire.push_back(0x7E);
    return wire;
}

// QTK.ini in a scratch folder of the test's own, rewritten at will, and the core log behind it.
class IniTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = std::make_unique<testsupport::ScratchDir>("diag");
        WriteIni("");
        CQTKSettings::SetIniFilePath(m_dir->Path());
        qtk::log::GetOrCreateAndConfigure();
    }
    void TearDown() override
    {
        qtk::log::Delete();
        CQTKSettings::SetIniFilePath(CString());
        m_dir.reset();
    }
    void WriteIni(const std::string& extra)
    {
        ASSERT_TRUE(
            testsupport::WriteFileText(m_dir->File("QTK.ini"), "[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n" + extra));
    }
    std::string Log() { return testsupport::ReadFileText(qtk::log::CurrentFilePath()); }

    std::unique_ptr<testsupport::ScratchDir> m_dir;
};

}  // namespace diagtest
