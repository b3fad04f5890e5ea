// Helpers of the tests that drive the public entry points: a tree with one answering phone, starting
// the library as an application does, and carrying a command through QTKWriteData/QTKReadData.
#pragma once

#include "phonelib/api/QTKApi.h"
#include "phonelib/core/QTKLog.h"
#include "phonelib/core/QTKSettings.h"
#include "phonelib/detect/QTKModuleFolder.h"
#include "platform/simdevice/SimDeviceApi.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <utility>

namespace apitest {

// One phone on the maker's driver, plugged from the start; its test-command interface answers "AT".
inline constexpr const char* kOnePhoneTree = R"(
[controller ehci0]
ports = 8
[device phone1]
vid = 3c1e
pid = 4a02
serial = TA92000417
manufacturer = Corvalin
product = Corvalin Phone
configuration = Corvalin Config
[interface phone1.0]
class = ff
subclass = 03
protocol = ff
string = Corvalin Test Command
endpoints = 83:bulk:512, 03:bulk:512
service = cvlusb
classes = r9v
kind = driver
set.class = 0xFF
set.endpoints = 2
set.data.41540d0a = 4f4b0d0a
[events]
0 = plug phone1 ehci0:3
)";

// The init record of StartLibrary: a USB scan, the window registered and QTK.ini in the folder.
inline std::unique_ptr<QTKInitParams> InitRecord(HWND window, const CString& iniFolder,
                                                 std::int32_t defaultSwitchMode = 0)
{
    auto params = std::make_unique<QTKInitParams>();
    params->flags = QTK_INIT_SCAN_USB;
    params->notificationWindow = window;
    params->options = QTK_INITOPT_REGISTER_WINDOW;
    params->defaultSwitchMode = defaultSwitchMode;
    MultiByteToWideChar(CP_ACP, 0, iniFolder.GetString(), -1, params->iniFolder,
                        static_cast<int>(std::size(params->iniFolder)));
    return params;
}

// QTKInitializeAndRegisterEx as an application starts the library.
inline QTKResultCode StartLibrary(HWND window, const CString& iniFolder, std::int32_t defaultSwitchMode = 0)
{
    return QTKInitializeAndRegisterEx(InitRecord(window, iniFolder, defaultSwitchMode).get());
}

// The answering phone of the one-phone tree, plugged from the start, and one more of its kind (its own
// product id, 4a22) that a test plugs later as "phone2".
inline std::string TreeWithALaterPhone()
{
    std::string tree = kOnePhoneTree;
    const size_t device = tree.find("[device phone1]");
    const size_t events = tree.find("[events]");
    std::string later = tree.substr(device, events - device);
    const std::pair<std::string, std::string> renames[] = {
        {"phone1", "phone2"}, {"pid = 4a02", "pid = 4a22"}, {"TA92000417", "TA92000418"}};
    for (const auto& [from, to] : renames)
        for (size_t at = later.find(from); at != std::string::npos; at = later.find(from, at + to.size()))
            later.replace(at, from.size(), to);
    tree.insert(events, later);
    return tree;
}

// QTK.ini in the module folder, where the stop reads how long it waits for each of the library's threads
// and for the callers inside (Thread_Terminate_Wait), for the test's life; more sections may follow (the
// core log reads its level there until a start names the test's folder).
class ModuleIni {
public:
    explicit ModuleIni(const char* terminateWaitMs, const std::string& more = std::string())
        : m_path(GetModuleFolder() + "QTK.ini")
    {
        testsupport::WriteFileText(
            m_path, std::string("[Configuration]\r\nThread_Terminate_Wait=") + terminateWaitMs + "\r\n" + more);
    }
    ~ModuleIni() { DeleteFileA(m_path); }
    ModuleIni(const ModuleIni&) = delete;
    ModuleIni& operator=(const ModuleIni&) = delete;

private:
    CString m_path;
};

// What a test of the entry points runs the library on: QTK.ini in a scratch folder, a simulated tree
// of its own as the device backend, a window for the library's messages.
struct LibraryOnTree {
    std::unique_ptr<testsupport::ScratchDir> dir;
    std::unique_ptr<platform::device::sim::SimDeviceApi> api;
    testsupport::RecordingWindow window;

    void Prepare(const char* tag, const std::string& ini, const std::string& tree)
    {
        dir = std::make_unique<testsupport::ScratchDir>(tag);
        ASSERT_TRUE(testsupport::WriteFileText(dir->File("QTK.ini"), ini));
        api = std::make_unique<platform::device::sim::SimDeviceApi>();
        std::string error;
        ASSERT_TRUE(api->LoadScenarioText(tree, &error)) << error;
        platform::device::SetApi(api.get());
    }
    // QTKUninitialize, then the backend and the folder go.
    void Finish()
    {
        QTKUninitialize();
        platform::device::SetApi(nullptr);
        api.reset();
        CQTKSettings::SetIniFilePath(CString());
        dir.reset();
    }
    // The device id of the first such message, waiting for it; none after the wait.
    QTKDeviceId Announced(UINT message, DWORD timeoutMs = testsupport::kEventBoundMs)
    {
        if (!testsupport::PumpUntil([&] { return !window.Received(message).empty(); }, timeoutMs))
            return QTK_NO_DEVICE_ID;
        return static_cast<QTKDeviceId>(window.Received(message)[0].wParam);
    }
};

// Writes the command and reads until the reply's final "OK", a few reads at most.
inline std::string Exchange(QTKDeviceId id, QTKHandle handle, int channel, const std::string& command)
{
    DWORD length = static_cast<DWORD>(command.size());
    EXPECT_EQ(QTKWriteData(id, handle, channel, reinterpret_cast<const BYTE*>(command.data()), &length, 1000), QTK_OK);
    std::string reply;
    for (int i = 0; i < 8 && reply.find("OK\r\n") == std::string::npos; ++i) {
        BYTE buffer[64] = {};
        DWORD got = sizeof(buffer);
        if (QTKReadData(id, handle, channel, buffer, &got, 1000) != QTK_OK || got == 0) break;
        reply.append(reinterpret_cast<char*>(buffer), got);
    }
    return reply;
}

// The core log is one file per minute, shared by the tests of that minute: a test reads only what
// follows a marker line of its own.
class LogSection {
public:
    void Begin()
    {
        static int sections = 0;
        m_marker = std::string("=== ") + ::testing::UnitTest::GetInstance()->current_test_info()->name() + " " +
                   std::to_string(GetTickCount()) + "." + std::to_string(++sections);
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_NORMAL, 0, "%s", m_marker.c_str());
    }
    std::string Text() const
    {
        const std::string text = testsupport::ReadFileText(qtk::log::CurrentFilePath());
        const size_t at = m_marker.empty() ? std::string::npos : text.rfind(m_marker);
        return at == std::string::npos ? std::string() : text.substr(at);
    }

private:
    std::string m_marker;
};

}  // namespace apitest
