// Phones that leave while the application still asks about them: a descriptor read of a phone that
// is going fails, and a freed device id goes to the next phone at once (the application tells its
// late messages apart by what the id's holder now has).
#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/api/QTKUSBDeviceDescriptor.h"
#include "tests/api/ApiTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

const char* const kIni =
    "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"
    "[R9V_CONFIG_DEVICE]\r\nCorvalin Config=1\r\n";

std::string Phone(const std::string& name, const std::string& pid, const std::string& serial)
{
    return "[device " + name + "]\nvid = 3c1e\npid = " + pid + "\nserial = " + serial +
           "\nmanufacturer = Corvalin\nproduct = Corvalin Phone\nconfiguration = Corvalin Config\n"
           "[interface " +
           name +
           ".0]\nclass = ff\nsubclass = 03\nprotocol = ff\nstring = Corvalin Test Command\n"
           "endpoints = 83:bulk:512, 03:bulk:512\nservice = cvlusb\nclasses = r9v\nkind = driver\n";
}

const std::string kTree = "[controller ehci0]\nports = 8\n" + Phone("first", "4a02", "TL1") +
                          Phone("second", "4a22", "TL2") + "[events]\n0 = plug first ehci0:3\n";

class ApiLeavingPhone : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_lib.Prepare("apileaving", kIni, kTree);
        ASSERT_EQ(apitest::StartLibrary(m_lib.window.Handle(), m_lib.dir->Path()), QTK_OK);
        m_first = m_lib.Announced(WM_QTK_DEVICE_ARRIVAL);
        ASSERT_NE(m_first, QTK_NO_DEVICE_ID);
    }
    void TearDown() override { m_lib.Finish(); }

    // Unplugs the phone and waits for its removal to be announced.
    void Unplug(const char* device, QTKDeviceId id)
    {
        m_lib.window.Clear();
        ASSERT_TRUE(m_lib.api->Unplug(device));
        EXPECT_EQ(m_lib.Announced(WM_QTK_DEVICE_REMOVAL), id);
    }
    // Plugs the phone and answers the device id its arrival announces.
    QTKDeviceId Plug(const char* device, const char* where)
    {
        m_lib.window.Clear();
        EXPECT_TRUE(m_lib.api->Plug(device, where));
        return m_lib.Announced(WM_QTK_DEVICE_ARRIVAL);
    }

    apitest::LibraryOnTree m_lib;
    QTKDeviceId m_first = QTK_NO_DEVICE_ID;
};

TEST_F(ApiLeavingPhone, ADescriptorReadOfAPhoneThatLeavesMeanwhileFindsNoDevice)
{
    auto descriptor = std::make_unique<QTKUSBDeviceDescriptor>();
    ASSERT_EQ(QTKGetUSBDeviceDescriptor(m_first, descriptor.get()), QTK_OK);
    ASSERT_EQ(descriptor->idProduct, 0x4a02);

    // The read stalls where it opens the phone's hub (after it found the phone's port), and the phone
    // is unplugged meanwhile: the port then answers with no device.
    platform::device::sim::SimFaults& faults = m_lib.api->Faults();
    const long opened = faults.Calls("CreateFileA");
    faults.DelayNth("CreateFileA", 2, 1500);
    QTKResultCode result = QTK_OK;
    std::thread reader([&] { result = QTKGetUSBDeviceDescriptor(m_first, descriptor.get()); });
    const bool stalled =
        testsupport::PumpUntil([&] { return faults.Calls("CreateFileA") >= opened + 2; }, testsupport::kEventBoundMs);
    Unplug("first", m_first);
    reader.join();
    ASSERT_TRUE(stalled);
    EXPECT_EQ(result, QTK_ERR_DEVICE_NOT_FOUND) << "product " << descriptor->idProduct;
    EXPECT_EQ(QTKGetUSBDeviceDescriptor(m_first, descriptor.get()), QTK_ERR_DEVICE_NOT_FOUND);
}

TEST_F(ApiLeavingPhone, AFreedIdGoesToTheNextPhoneWhereverItIsPlugged)
{
    ASSERT_EQ(m_first, 0);
    Unplug("first", m_first);
    const QTKDeviceId second = Plug("second", "ehci0:4");
    EXPECT_EQ(second, 0);
    // The id now names the second phone only.
    auto descriptor = std::make_unique<QTKUSBDeviceDescriptor>();
    ASSERT_EQ(QTKGetUSBDeviceDescriptor(second, descriptor.get()), QTK_OK);
    EXPECT_EQ(descriptor->idProduct, 0x4a22);

    // The first phone back at its place while the second holds the id: the lowest free one.
    EXPECT_EQ(Plug("first", "ehci0:3"), 1);
}

}  // namespace
