// Fixture of the test-command tests over the simulated tree: a phone on the maker's driver whose
// test-command interface answers one protocol family from its script, the library started on it as
// an application starts it, and QTK.ini choosing the phone's TCI protocol number and tables.
#pragma once

#include "phonelib/api/QTKApi.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "platform/simphone/SimDriverEndpoint.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tctest {

using Bytes = std::vector<BYTE>;

// How the phone's test-command interface is built.
struct PhoneSpec {
    std::string family = "r9v";  // the phone's packet family
    int tciProtocol = 0;         // TCMD_PROTOCOL of its product id
    int endpoints = 0;           // 0: commands on the control channel, else on channel 2
    int interfaceProtocol = 0;   // bInterfaceProtocol: 0/255 R9V, 1 Tavx, others by the TCI number
    std::string extraSettings;   // more "set.<key> = <value>" lines
    std::string extraIni;        // more QTK.ini lines
};

class TcPhone : public ::testing::Test {
protected:
    void TearDown() override;
    // Plugs the phone and waits for its arrival; the instance is made on the way.
    void Start(const PhoneSpec& spec);
    // QTKSendCommand with a response buffer of capacity bytes; the reply's bytes in *reply.
    QTKResultCode Send(const char* command, const Bytes& data, std::uint32_t timeout, Bytes* reply, int capacity = 512);
    std::string Log();

    std::unique_ptr<testsupport::ScratchDir> m_dir;
    std::unique_ptr<platform::device::sim::SimDeviceApi> m_api;
    testsupport::RecordingWindow m_window;
    platform::device::sim::SimDriverEndpoint* m_phone = nullptr;
    QTKDeviceId m_id = QTK_NO_DEVICE_ID;
    QTKHandle m_handle = QTK_INVALID_HANDLE;
    bool m_started = false;
};

// The 8-byte setup packet of a vendor request.
Bytes SetupPacket(BYTE requestType, BYTE request, WORD value, WORD index, WORD length);

}  // namespace tctest
