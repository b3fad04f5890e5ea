// A Wine COM port with the simulated modem on its far side, driven with the Win32 serial API.
#include "platform/win/UniqueHandle.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

std::string PortPath(const char* variable)
{
    // An unset variable gives an empty path, which SetUp turns into a failure. The device prefix
    // is needed for ports above COM9, which cannot be opened by their bare name.
    const char* name = std::getenv(variable);
    return name ? std::string("\\\\.\\") + name : std::string();
}

// Opens and configures the port as the modem session does: 115200 8N1, DTR off, RTS on.
UniqueHandle OpenPort(const std::string& path, const COMMTIMEOUTS& timeouts)
{
    // Without the overlapped flag each read and write blocks until it is done or the port's
    // time-outs end it.
    UniqueHandle port(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
    if (!port) return port;
    DCB dcb{};
    dcb.DCBlength = sizeof(dcb);
    COMMTIMEOUTS t = timeouts;
    DWORD errors = 0;
    // The steps run in order and stop at the first failure; the port is then closed and the caller
    // gets an empty handle. The current state is read last, so that the fields not set below keep
    // the port's own values.
    if (!PurgeComm(port.get(), PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT) ||
        !SetCommTimeouts(port.get(), &t) || !ClearCommError(port.get(), &errors, nullptr) ||
        !GetCommState(port.get(), &dcb))
        return UniqueHandle();
    dcb.BaudRate = CBR_115200;
    dcb.ByteSize = 8;
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    if (!SetCommState(port.get(), &dcb)) return UniqueHandle();
    return port;
}

// Reads end 100 ms after the last byte, or after 2000 ms plus 1 ms per byte asked; writes get 8000
// ms plus 2 ms per byte.
const COMMTIMEOUTS kSessionTimeouts = {100, 1, 2000, 2, 8000};

bool Write(HANDLE port, const std::string& text)
{
    DWORD written = 0;
    // A write that times out can still return TRUE, so the number of bytes is compared as well.
    return WriteFile(port, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size();
}

// Reads until the reply ends with a final result line, at most a few reads.
std::string ReadReply(HANDLE port)
{
    std::string reply;
    for (int i = 0; i < 5; ++i) {
        char buffer[64] = {};
        DWORD got = 0;
        // A read that times out succeeds with no bytes, which ends the loop with whatever has
        // arrived so far.
        if (!ReadFile(port, buffer, sizeof(buffer) - 1, &got, nullptr) || got == 0) break;
        reply.append(buffer, got);
        // The search covers the whole reply, so a result line split over two reads is still found.
        if (reply.find("OK\r\n") != std::string::npos || reply.find("ERROR\r\n") != std::string::npos) break;
    }
    return reply;
}

class ComPort : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_answering = PortPath("HALVANE_TEST_COM");
        m_silent = PortPath("HALVANE_TEST_SILENT_COM");
        ASSERT_FALSE(m_answering.empty()) << "run through scripts/with-simmodem.sh (CTest does)";
        ASSERT_FALSE(m_silent.empty());
    }
    std::string m_answering;
    std::string m_silent;
};

TEST_F(ComPort, ModemAnswersAtCommands)
{
    UniqueHandle port = OpenPort(m_answering, kSessionTimeouts);
    ASSERT_TRUE(port) << m_answering << " error " << GetLastError();
    ASSERT_TRUE(Write(port.get(), "AT\r"));
    // The session's probe reads once, up to 19 bytes.
    char probe[20] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(port.get(), probe, 19, &got, nullptr)) << GetLastError();
    EXPECT_NE(std::string(probe, got).find("OK"), std::string::npos) << std::string(probe, got);

    struct Case {
        const char* command;
        const char* expected;
    };
    const Case cases[] = {
        {"AT+CGSN\r", "\r\n490154203237518\r\n\r\nOK\r\n"},
        {"AT+MODE=2\r", "\r\nOK\r\n"},
        {"AT+BOGUS\r", "\r\nERROR\r\n"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(Write(port.get(), c.command));
        // The exact comparison also shows that the modem does not echo the command.
        EXPECT_EQ(ReadReply(port.get()), c.expected) << c.command;
    }
}

TEST_F(ComPort, PortCanBeOpenedAgainAfterClosing)
{
    for (int i = 0; i < 3; ++i) {
        // The handle closes at the end of each pass, so every open after the first meets a port
        // that was just released.
        UniqueHandle port = OpenPort(m_answering, kSessionTimeouts);
        ASSERT_TRUE(port) << "open " << i << " error " << GetLastError();
        ASSERT_TRUE(Write(port.get(), "at\r"));
        EXPECT_EQ(ReadReply(port.get()), "\r\nOK\r\n") << "open " << i;
    }
}

TEST_F(ComPort, SilentPeerTimesOutWithinTheReadTimeouts)
{
    // For 19 bytes the limit is 400 + 19 * 1 = 419 ms.
    const COMMTIMEOUTS timeouts = {100, 1, 400, 2, 2000};
    UniqueHandle port = OpenPort(m_silent, timeouts);
    ASSERT_TRUE(port) << m_silent << " error " << GetLastError();
    ASSERT_TRUE(Write(port.get(), "AT\r"));
    char buffer[20] = {};
    // The odd start value shows that the read itself sets the count to zero.
    DWORD got = 77;
    const ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(ReadFile(port.get(), buffer, 19, &got, nullptr)) << GetLastError();
    const ULONGLONG elapsed = GetTickCount64() - start;
    EXPECT_EQ(got, 0u);
    // Total time-out: 400 ms plus 1 ms per byte asked.
    EXPECT_GE(elapsed, 350u);
    // The upper bound is wide, to allow for a slow machine.
    EXPECT_LT(elapsed, 3000u);
}

}  // namespace
