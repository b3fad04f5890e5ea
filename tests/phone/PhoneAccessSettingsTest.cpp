// The phone classes' settings in Halvane.ini: what a key may hold, and the defaults otherwise.
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"
#include "tray/ConfigXmlHelper.h"
#include "tray/phone/PhoneAccess.h"

namespace {

// Builds a Halvane.ini that holds nothing but the given lines under [Phone Access] and reads it
// through the real configuration class. The settings are returned by value, so they outlive the
// scratch folder.
PhoneAccessSettings ReadFrom(const std::string& section)
{
    testsupport::ScratchDir dir("phoneaccess");
    testsupport::WriteFileText(dir.File("Halvane.ini"), "[Phone Access]\r\n" + section);
    TrayEnvironment env;
    env.programFolder = dir.Path();
    CConfigXmlHelper config(nullptr, env);
    return ReadPhoneAccessSettings(config);
}

TEST(PhoneAccessSettings, KeysOverrideTheProtocolsDefaultsOnlyWithSoundValues)
{
    const PhoneAccessSettings defaults;
    EXPECT_EQ(defaults.writeWaitMs, 300u);
    EXPECT_EQ(defaults.readWaitMs, 1000u);
    EXPECT_EQ(defaults.handshakeWaitMs, 250u);
    EXPECT_EQ(defaults.accessoryId.GetLength(), PhoneAccessSettings::kAccessoryIdLength);

    const PhoneAccessSettings none = ReadFrom("");
    EXPECT_EQ(none.writeWaitMs, 300u);
    EXPECT_EQ(none.accessoryId, defaults.accessoryId);

    // Zero is accepted as a wait and is not taken for a missing key. The identification has 26 +
    // 10 + 8 = 44 characters.
    const PhoneAccessSettings set = ReadFrom(
        "WriteWaitMs=0\r\nReadWaitMs=20\r\nHandshakeWaitMs=5\r\n"
        "AccessoryId=ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefgh\r\n");
    EXPECT_EQ(set.writeWaitMs, 0u);
    EXPECT_EQ(set.readWaitMs, 20u);
    EXPECT_EQ(set.handshakeWaitMs, 5u);
    EXPECT_EQ(set.accessoryId, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcdefgh");

    // Each value is bad in its own way: negative, followed by a unit, too large, and 9 characters
    // long instead of 44. Each key falls back to its own default.
    const PhoneAccessSettings bad =
        ReadFrom("WriteWaitMs=-1\r\nReadWaitMs=12ms\r\nHandshakeWaitMs=99999999\r\nAccessoryId=too short\r\n");
    EXPECT_EQ(bad.writeWaitMs, 300u);
    EXPECT_EQ(bad.readWaitMs, 1000u);
    EXPECT_EQ(bad.handshakeWaitMs, 250u);
    EXPECT_EQ(bad.accessoryId, defaults.accessoryId);
}

}  // namespace
