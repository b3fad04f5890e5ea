// Shared fixture of the USB driver session tests.
#include "tests/usbdriver/UsbDriverFixture.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKUSBUtilitiesInternal.h"

namespace usbtest {

namespace {
platform::device::sim::SimDriverEndpoint* g_driver = nullptr;
platform::device::sim::SimBootRom* g_bootRom = nullptr;

void RegisterProbes()
{
    using namespace platform::device::sim;
    RegisterSimEndpointFactory("probe-driver",
                               [](const SimEndpointConfig& c) -> std::unique_ptr<ISimInterfaceEndpoint> {
                                   auto e = std::make_unique<SimDriverEndpoint>(c);
                                   g_driver = e.get();
                                   return e;
                               });
    RegisterSimEndpointFactory("probe-bootrom",
                               [](const SimEndpointConfig& c) -> std::unique_ptr<ISimInterfaceEndpoint> {
                                   auto e = std::make_unique<SimBootRom>(c);
                                   g_bootRom = e.get();
                                   return e;
                               });
}
}  // namespace

void UsbDriverTest::SetUp()
{
    RegisterProbes();
    m_dir = std::make_unique<testsupport::ScratchDir>("usbdrv");
    WriteIni(std::string());
    CQTKSettings::SetIniFilePath(m_dir->Path());
    qtk::log::GetOrCreateAndConfigure();
    m_api = std::make_unique<platform::device::sim::SimDeviceApi>();
    platform::device::SetApi(m_api.get());
}

void UsbDriverTest::TearDown()
{
    platform::device::SetApi(nullptr);
    m_api.reset();
    g_driver = nullptr;
    g_bootRom = nullptr;
    qtk::log::Delete();
    CQTKSettings::SetIniFilePath(CString());
    m_dir.reset();
}

void UsbDriverTest::WriteIni(const std::string& extra)
{
    ASSERT_TRUE(testsupport::WriteFileText(
        m_dir->File("QTK.ini"),
        "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\nVID_1=vid_0451\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n" + extra));
}

void UsbDriverTest::Load(const std::string& treeText)
{
    std::string error;
    ASSERT_TRUE(m_api->LoadScenarioText(treeText, &error)) << error;
    m_driver = g_driver;
    m_bootRom = g_bootRom;
}

CString UsbDriverTest::Link(const char* contains)
{
    GUID r9v{};
    platform::device::sim::InterfaceClassByName("r9v", r9v);
    CStringArray links;
    qtk::usb::ListPresentInterfaces(r9v, nullptr, links);
    for (const CString& link : links)
        if (link.Find(contains) >= 0) return link;
    return CString();
}

std::string UsbDriverTest::Log()
{
    return testsupport::ReadFileText(qtk::log::CurrentFilePath());
}

}  // namespace usbtest
