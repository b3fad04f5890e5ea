// The AT+MODE switch of a phone's modem over a real Wine COM port: the configuration number as the
// phone must receive it, its answer deciding the result, and a sequence that moves on to its next target.
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSessionMgr.h"
#include "phonelib/detect/QTKUSBConfigMgr.h"
#include "phonelib/sessions/QTKSessionListIterator.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace {

std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string TreeText(const std::string& com)
{
    return "[controller ehci0]\nports = 6\n"
           "[device phone]\nvid = 3c1e\npid = 4b40\nproduct = Corvalin Phone\nconfiguration = Corvalin Config\n"
           "[interface phone.0]\nclass = 02\nsubclass = 02\nprotocol = 01\n"
           "string = Corvalin Communication Interface\nservice = cvlmdm\nclasses = modem\ncom = " +
           com +
           "\n"
           "[events]\n0 = plug phone ehci0:2\n";
}

class ModeCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Env("HALVANE_SWITCH_COM").empty()) << "run through scripts/with-simmodem.sh (CTest does)";
        m_library.Prepare("modecmd",
                          "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"
                          "[PID_SETTINGS]\r\npid_default=20,1,300,2,1000\r\n"
                          "[MODEM_PARAMS]\r\nMODEM_CREATE_RETRY=2\r\nMODEM_WAIT=10\r\n"
                          "[AUTO_SWITCH]\r\npid_4b40=1,17,8,14\r\n",
                          TreeText(Env("HALVANE_SWITCH_COM")));
        ASSERT_EQ(apitest::StartLibrary(m_library.window.Handle(), m_library.dir->Path()), QTK_OK);
        m_id = m_library.Announced(WM_QTK_MDMDEVICE_ARRIVAL);
        ASSERT_NE(m_id, QTK_NO_DEVICE_ID);
    }
    void TearDown() override { m_library.Finish(); }
    std::string Log() { return testsupport::ReadFileText(qtk::log::CurrentFilePath()); }

    apitest::LibraryOnTree m_library;
    QTKDeviceId m_id = QTK_NO_DEVICE_ID;
};

TEST_F(ModeCommand, ThePhoneGetsItsOwnNumberForEachTarget)
{
    const struct {
        int target;
        QTKResultCode result;
    } cases[] = {
        {14, QTK_OK},                 // sent as 24, the one number the phone takes
        {15, QTK_ERR_SWITCH_FAILED},  // sent as 26
        {24, QTK_OK},
        {8, QTK_ERR_SWITCH_FAILED},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QTKSwitchUSBConfig(m_id, c.target, "Corvalin Communication Interface", ""), c.result) << c.target;
}

TEST_F(ModeCommand, ASequenceMovesOnToItsNextTargetWhenThePhoneRefuses)
{
    QTKSetSwitchMode(0x10000000, m_id);
    std::unique_ptr<CQTKSessionListIterator> it = CQTKSessionMgr::GetInstance()->GetDeviceIterator(m_id);
    ASSERT_TRUE(it);
    CQTKSwitchRequest request;
    CQTKUSBConfigMgr* config = CQTKUSBConfigMgr::GetInstance();
    config->GetAutoSwitchSequence(QTK_INTF_COMMUNICATION, it->GetSession(), request);
    ASSERT_EQ(request.targets.GetSize(), 2);
    EXPECT_EQ(config->SwitchUSBConfig(it->GetSession(), request), QTK_OK);
    const std::string log = Log();
    const size_t eight = log.find("intf = (17), target = (8)");
    ASSERT_NE(eight, std::string::npos);
    EXPECT_NE(log.find("intf = (17), target = (14)", eight), std::string::npos);
}

}  // namespace
