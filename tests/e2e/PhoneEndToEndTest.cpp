// A phone with a modem and a driver interface arrives at a registered window; its modem session has
// opened the bench's COM port and both interfaces carry an AT command through QTKWriteData/QTKReadData.
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "tests/api/ApiTestSupport.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// Runs the phone library as a whole: a simulated device tree plugs in one phone with a modem and a
// driver interface, and the library reports it to a window of the test's own. The COM port's name
// comes from the environment and TreeText writes it into the tree, so modem traffic goes to the
// bench's port while the driver interface answers from the scenario. Each test first waits for an
// arrival message, since the later library calls need the device id it carries.
std::string Env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

// A phone in a dual configuration: a modem (CDC ACM) on the bench's port and the maker's
// test-command interface, each with a session of its own inside the phone's composite.
std::string TreeText(const std::string& com)
{
    return "[controller ehci0]\nports = 6\n"
           "[device phone1]\nvid = 3c1e\npid = 4a02\nserial = TA92000417\nproduct = Corvalin Phone\n"
           "configuration = Modem + CONFIG 8 Configuration\n"
           "[interface phone1.0]\nclass = 02\nsubclass = 02\nprotocol = 01\n"
           "string = Corvalin Communication Interface\nendpoints = 81:int:16:8\nservice = cvlmdm\n"
           "classes = modem, comport\ncom = " +
           com +
           "\n"
           "[interface phone1.1]\nclass = 0a\nendpoints = 82:bulk:512, 02:bulk:512\nservice = cvlmdm\n"
           "[interface phone1.2]\nclass = ff\nsubclass = 03\nprotocol = ff\nstring = Corvalin Test Command\n"
           "endpoints = 83:bulk:512, 03:bulk:512\nservice = cvlusb\nclasses = r9v\nkind = driver\n"
           "set.data.41540d = 4f4b0d0a\n"
           "[events]\n0 = plug phone1 ehci0:3\n";
}

class PhoneEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(Env("HALVANE_TEST_COM").empty()) << "run through scripts/with-simmodem.sh (CTest does)";
        m_dir = std::make_unique<testsupport::ScratchDir>("e2e");
        // VID_0 names the same vid that the tree gives the phone. The file must exist before
        // StartLibrary is handed its folder.
        ASSERT_TRUE(
            testsupport::WriteFileText(m_dir->File("QTK.ini"),
                                       "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"
                                       "[PID_SETTINGS]\r\npid_default=20,1,300,2,1000\r\n"
                                       "[MODEM_PARAMS]\r\nMODEM_CREATE_RETRY=2\r\nMODEM_WAIT=10\r\n"));
        m_api = std::make_unique<platform::device::sim::SimDeviceApi>();
        std::string error;
        ASSERT_TRUE(m_api->LoadScenarioText(TreeText(Env("HALVANE_TEST_COM")), &error)) << error;
        // The platform layer gets a plain pointer while the fixture keeps ownership. It is set
        // before the library starts, so that the start-up scan finds the simulated phone.
        platform::device::SetApi(m_api.get());
        ASSERT_EQ(apitest::StartLibrary(m_window.Handle(), m_dir->Path()), QTK_OK);
    }
    void TearDown() override
    {
        // The library stops first, while the device API and the folder it uses still exist; then
        // the pointer is cleared before its object goes, and the ini path before its folder.
        QTKUninitialize();
        platform::device::SetApi(nullptr);
        m_api.reset();
        CQTKSettings::SetIniFilePath(CString());
        m_dir.reset();
    }
    // The device id the message announced, waiting for it briefly.
    bool Arrived(UINT message, QTKDeviceId& id)
    {
        // The wait has to pump, as posted messages reach a window only through its own thread's
        // message loop. After a timeout id keeps the value it came with.
        if (!testsupport::PumpUntil([&] { return !m_window.Received(message).empty(); }, testsupport::kEventBoundMs))
            return false;
        id = static_cast<QTKDeviceId>(m_window.Received(message)[0].wParam);
        return true;
    }
    std::string Log() { return testsupport::ReadFileText(qtk::log::CurrentFilePath()); }

    std::unique_ptr<testsupport::ScratchDir> m_dir;
    std::unique_ptr<platform::device::sim::SimDeviceApi> m_api;
    testsupport::RecordingWindow m_window;
};

TEST_F(PhoneEndToEnd, ModemArrivesOnTheBenchPortAndAnswersAT)
{
    QTKDeviceId id = QTK_NO_DEVICE_ID;
    ASSERT_TRUE(Arrived(WM_QTK_MDMDEVICE_ARRIVAL, id));
    QTKHandle modem = QTK_INVALID_HANDLE;
    ASSERT_EQ(QTKFindInterfaceHandle(id, "Corvalin Communication Interface", &modem), QTK_OK);
    CString port;
    EXPECT_EQ(QTKGetComPortName(id, &port, "Corvalin Communication Interface"), QTK_OK);
    EXPECT_EQ(port, Env("HALVANE_TEST_COM").c_str());
    // Searched for, not compared whole, since a modem may echo the command first.
    EXPECT_NE(apitest::Exchange(id, modem, 2, "AT\r").find("OK\r\n"), std::string::npos);
    // This number stands nowhere in the scenario, so the reply must have come through the COM
    // port.
    EXPECT_NE(apitest::Exchange(id, modem, 2, "AT+CGSN\r").find("490154203237518"), std::string::npos);
}

TEST_F(PhoneEndToEnd, DriverInterfaceCarriesDataOnChannel2)
{
    QTKDeviceId id = QTK_NO_DEVICE_ID;
    ASSERT_TRUE(Arrived(WM_QTK_DEVICE_ARRIVAL, id));
    QTKHandle driver = QTK_INVALID_HANDLE;
    ASSERT_EQ(QTKFindInterfaceHandle(id, "Corvalin Test Command", &driver), QTK_OK);
    EXPECT_EQ(apitest::Exchange(id, driver, 2, "AT\r"), "OK\r\n");
}

TEST_F(PhoneEndToEnd, TheComPortInterfaceOfTheModemsNodeDoesNotOpenThePortAgain)
{
    QTKDeviceId id = QTK_NO_DEVICE_ID;
    ASSERT_TRUE(Arrived(WM_QTK_MDMDEVICE_ARRIVAL, id));
    // The node's COM-port interface comes after its modem interface, the driver's last (start-up scan
    // order).
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] {
            // The driver's message is waited for because it comes last: once it is here, the
            // COM-port interface has had its turn as well.
            for (const auto& m : m_window.Received(WM_QTK_DEVICE_ARRIVAL))
                if (m.lParam == QTK_INTF_TEST_COMMAND) return Log().find("|hQC| - ") != std::string::npos;
            return false;
        },
        testsupport::kEventBoundMs));
    QTKHandle handles[8] = {};
    CString names[8];
    // Room for 8 going in, the number filled in coming out, which then bounds the loop below.
    int count = 8;
    ASSERT_EQ(QTKGetAllInterface(id, handles, names, &count), QTK_OK);
    std::vector<std::string> held;
    for (int i = 0; i < count; ++i) held.push_back(names[i].str());
    // One node is both modem and comport, yet its port is opened once, so two interfaces are held,
    // not three; the log line shows why the other was turned away.
    EXPECT_EQ(held, (std::vector<std::string>{"Corvalin Communication Interface", "Corvalin Test Command"}));
    EXPECT_NE(Log().find("Port held by a session already."), std::string::npos);
}

}  // namespace
