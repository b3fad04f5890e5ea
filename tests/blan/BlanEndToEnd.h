// Fixture of the end-to-end tests of network phones: the peer serving the phone's ports, QTK.ini
// pointing at them, the simulated tree with the phone's adapter and the library started as the
// tray program starts it (USB and network-adapter scans, Windows Sockets).
#pragma once

#include "phonelib/api/QTKApi.h"
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/sessions/QTKSessionType.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "tests/blan/BlanScenario.h"
#include "tests/support/TestSupport.h"
#include "tools/blanpeer/BlanPeerProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace blantest {

class BlanEndToEnd : public ::testing::Test {
protected:
    static constexpr QTKDeviceId kNotBlan = 777;

    void SetUp() override { m_dir = std::make_unique<testsupport::ScratchDir>("blane2e"); }
    void TearDown() override
    {
        if (HasFailure()) std::printf("--- core log\n%s\n", Log().c_str());
        QTKUninitialize();
        platform::device::SetApi(nullptr);
        m_api.reset();
        CQTKSettings::SetIniFilePath(CString());
        m_dir.reset();
    }
    ::testing::AssertionResult StartPeer(const std::string& options)
    {
        if (m_peer.Start(options, m_dir->Path())) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << m_peer.Failure();
    }
    // QTK.ini with the peer's service port and the test's BLAN keys, then the tree and the library.
    void StartLibrary(const PhoneNet& net, const std::string& blanKeys)
    {
        ASSERT_TRUE(testsupport::WriteFileText(
            m_dir->File("QTK.ini"),
            "[QTK_VIDS]\r\nVID_0=vid_3c1e\r\n[CORE_LOGGING]\r\nLevel=0x0f\r\nFlush=1\r\n"
            "[BLAN]\r\nREADY_WAIT=" +
                std::to_string(m_readyWaitMs) + "\r\nSERVICE_PORT=" + std::to_string(m_peer.Port("service-port")) +
                "\r\n" + blanKeys));
        m_api = std::make_unique<platform::device::sim::SimDeviceApi>();
        std::string error;
        ASSERT_TRUE(m_api->LoadScenarioText(BlanTree(net), &error)) << error;
        platform::device::SetApi(m_api.get());
        auto params = std::make_unique<QTKInitParams>();
        params->flags = QTK_INIT_SCAN_USB | QTK_INIT_SOCKETS | QTK_INIT_SCAN_BLAN;
        params->notificationWindow = m_window.Handle();
        params->options = QTK_INITOPT_REGISTER_WINDOW;
        params->defaultSwitchMode = 0;
        MultiByteToWideChar(CP_ACP, 0, m_dir->Path().GetString(), -1, params->iniFolder,
                            static_cast<int>(std::size(params->iniFolder)));
        ASSERT_EQ(QTKInitializeAndRegisterEx(params.get()), QTK_OK);
    }
    // The device id of the arrivals once count of them came; 0xFFFF when they did not.
    QTKDeviceId WaitForArrivals(size_t count)
    {
        if (!testsupport::PumpUntil([&] { return m_window.Received(WM_QTK_DEVICE_ARRIVAL).size() >= count; },
                                    testsupport::kEventBoundMs))
            return QTK_NO_DEVICE_ID;
        return static_cast<QTKDeviceId>(m_window.Received(WM_QTK_DEVICE_ARRIVAL)[0].wParam);
    }
    std::vector<LPARAM> Types(UINT message)
    {
        std::vector<LPARAM> types;
        for (const auto& m : m_window.Received(message)) types.push_back(m.lParam);
        return types;
    }
    QTKHandle Handle(QTKDeviceId id, const char* name)
    {
        QTKHandle handle = QTK_INVALID_HANDLE;
        return QTKFindInterfaceHandle(id, name, &handle) == QTK_OK ? handle : QTK_INVALID_HANDLE;
    }
    // Writes the text and reads back what the service answers, a few reads at most.
    std::string Exchange(QTKDeviceId id, QTKHandle handle, const std::string& text)
    {
        DWORD length = static_cast<DWORD>(text.size());
        if (QTKWriteData(id, handle, 4, reinterpret_cast<const BYTE*>(text.data()), &length, 1000) != QTK_OK)
            return "(write failed)";
        std::string reply;
        for (int i = 0; i < 8 && reply.size() < text.size(); ++i) {
            BYTE buffer[256];
            DWORD got = sizeof(buffer);
            if (QTKReadData(id, handle, 4, buffer, &got, 1000) != QTK_OK) break;
            reply.append(reinterpret_cast<char*>(buffer), got);
        }
        return reply;
    }
    std::string Log() { return testsupport::ReadFileText(qtk::log::CurrentFilePath()); }

    std::unique_ptr<testsupport::ScratchDir> m_dir;
    int m_readyWaitMs = 0;  // READY_WAIT of the next StartLibrary
    blanpeer::BlanPeerProcess m_peer;
    std::unique_ptr<platform::device::sim::SimDeviceApi> m_api;
    testsupport::RecordingWindow m_window;
};

}  // namespace blantest
