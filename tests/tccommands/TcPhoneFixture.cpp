// Fixture of the test-command tests over the simulated tree.
#include "tests/tccommands/TcPhoneFixture.h"

#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"

#include <iterator>

namespace tctest {

namespace {
// Builds a simulated phone from a PhoneSpec, starts the library on it and takes both down again.
// Loading the scenario makes the endpoint through the "tc-probe" factory, which leaves its address
// in g_phone for Start to copy into m_phone. Send and Log are of use only after Start has
// succeeded, since Start finds the device id and the interface handle.
platform::device::sim::SimDriverEndpoint* g_phone = nullptr;

void RegisterProbe()
{
    using namespace platform::device::sim;
    RegisterSimEndpointFactory("tc-probe", [](const SimEndpointConfig& c) -> std::unique_ptr<ISimInterfaceEndpoint> {
        auto e = std::make_unique<SimDriverEndpoint>(c);
        // The address is noted before ownership passes to the caller; g_phone owns nothing.
        g_phone = e.get();
        return e;
    });
}

// The extra settings land inside the interface section, straight before "[events]", so their last
// line must end in a line feed or it would swallow that heading.
std::string Tree(const PhoneSpec& spec)
{
    return "[controller ehci0]\nports = 8\n"
           "[device phone1]\nvid = 3c1e\npid = 4a02\nserial = TA92000417\nmanufacturer = Corvalin\n"
           "product = Corvalin Phone\nconfiguration = Corvalin Config\n"
           "[interface phone1.0]\nclass = ff\nsubclass = 00\nprotocol = 00\nstring = Corvalin Test Command\n"
           "service = cvlusb\nclasses = r9v\nkind = tc-probe\n"
           "set.endpoints = " +
           std::to_string(spec.endpoints) + "\nset.protocol = " + std::to_string(spec.interfaceProtocol) +
           "\nset.tc = " + spec.family + "\n" + spec.extraSettings + "[events]\n0 = plug phone1 ehci0:3\n";
}
}  // namespace

// The 16-bit fields go low byte first, as USB has them: length 25 becomes 19 00.
Bytes SetupPacket(BYTE requestType, BYTE request, WORD value, WORD index, WORD length)
{
    return {requestType,
            request,
            static_cast<BYTE>(value),
            static_cast<BYTE>(value >> 8),
            static_cast<BYTE>(index),
            static_cast<BYTE>(index >> 8),
            static_cast<BYTE>(length),
            static_cast<BYTE>(length >> 8)};
}

void TcPhone::Start(const PhoneSpec& spec)
{
    RegisterProbe();
    m_dir = std::make_unique<testsupport::ScratchDir>("tcphone");
    // The vendor and product ids here must match those in Tree. Extra ini lines continue the [TEST
    // COMMAND] section unless they open another.
    ASSERT_TRUE(testsupport::WriteFileText(
        m_dir->File("QTK.ini"),
        "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"
        "[Configuration]\r\nInterfaceTimeout=200\r\n[R9V_CONFIG_DEVICE]\r\nCorvalin Config=1\r\n"
        "[TCMD_PROTOCOL]\r\npid_4a02=" +
            std::to_string(spec.tciProtocol) + "\r\n[TEST COMMAND]\r\nTCIExternal=0\r\n" + spec.extraIni));
    m_api = std::make_unique<platform::device::sim::SimDeviceApi>();
    std::string error;
    ASSERT_TRUE(m_api->LoadScenarioText(Tree(spec), &error)) << error;
    m_phone = g_phone;
    ASSERT_NE(m_phone, nullptr);
    // Installed before the library starts, so that its first scan already sees the simulated tree.
    platform::device::SetApi(m_api.get());
    auto params = std::make_unique<QTKInitParams>();
    params->flags = QTK_INIT_SCAN_USB;
    params->notificationWindow = m_window.Handle();
    params->options = QTK_INITOPT_REGISTER_WINDOW;
    params->defaultSwitchMode = 0;
    MultiByteToWideChar(CP_ACP, 0, m_dir->Path().GetString(), -1, params->iniFolder,
                        static_cast<int>(std::size(params->iniFolder)));
    ASSERT_EQ(QTKInitializeAndRegisterEx(params.get()), QTK_OK);
    // Set at once, so that TearDown still stops the library if a later step fails.
    m_started = true;
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !m_window.Received(WM_QTK_DEVICE_ARRIVAL).empty(); },
                                       testsupport::kEventBoundMs));
    m_id = static_cast<QTKDeviceId>(m_window.Received(WM_QTK_DEVICE_ARRIVAL)[0].wParam);
    ASSERT_EQ(QTKFindInterfaceHandle(m_id, "Corvalin Test Command", &m_handle), QTK_OK);
}

// The order matters: the library stops while its device API still exists, and the API is withdrawn
// before it is destroyed.
void TcPhone::TearDown()
{
    if (m_started) QTKUninitialize();
    platform::device::SetApi(nullptr);
    m_api.reset();
    g_phone = nullptr;
    CQTKSettings::SetIniFilePath(CString());
    m_dir.reset();
}

QTKResultCode TcPhone::Send(const char* command, const Bytes& data, std::uint32_t timeout, Bytes* reply, int capacity)
{
    // At least one byte, so that the pointer stays valid for a capacity of 0.
    Bytes buffer(static_cast<size_t>(capacity > 0 ? capacity : 1), 0xEE);
    int length = capacity;
    const QTKResultCode r = QTKSendCommand(m_id, m_handle, command, data.empty() ? nullptr : data.data(),
                                           static_cast<int>(data.size()), buffer.data(), &length, m_id, timeout);
    if (reply) {
        reply->clear();
        // The reply stays empty on an error or when the reported length is beyond the capacity,
        // which would read past the buffer.
        if (r == QTK_OK && length >= 0 && length <= capacity) reply->assign(buffer.begin(), buffer.begin() + length);
    }
    return r;
}

std::string TcPhone::Log()
{
    return testsupport::ReadFileText(qtk::log::CurrentFilePath());
}

}  // namespace tctest
