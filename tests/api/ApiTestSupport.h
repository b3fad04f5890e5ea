// Helpers of the tests that drive the public entry points: starting the library as an application
// does, and carrying a command through QTKWriteData/QTKReadData.
#pragma once

#include "phonelib/core/QTKApi.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>

namespace apitest {

// QTKInitializeAndRegisterEx with a USB scan, the window registered and QTK.ini in the folder.
inline QTKResultCode StartLibrary(HWND window, const CString& iniFolder, std::int32_t defaultSwitchMode = 0)
{
    auto params = std::make_unique<QTKInitParams>();
    params->flags = QTK_INIT_SCAN_USB;
    params->notificationWindow = window;
    params->options = QTK_INITOPT_REGISTER_WINDOW;
    params->defaultSwitchMode = defaultSwitchMode;
    MultiByteToWideChar(CP_ACP, 0, iniFolder.GetString(), -1, params->iniFolder,
                        static_cast<int>(std::size(params->iniFolder)));
    return QTKInitializeAndRegisterEx(params.get());
}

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

}  // namespace apitest
