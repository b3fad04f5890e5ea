// Carries a command through QTKWriteData and reads with QTKReadData until the reply's final "OK".
#pragma once

#include "phonelib/core/QTKApi.h"

#include <gtest/gtest.h>

#include <string>

namespace apitest {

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
