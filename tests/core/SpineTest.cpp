// The library spine: interface names, registered messages, init/shutdown and the not-initialised answer.
#include "phonelib/api/QTKMessages.h"
#include "phonelib/core/QTKApiForward.h"
#include "phonelib/core/QTKInterfaceNames.h"
#include "phonelib/core/QTKLog.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

struct NameCase {
    const char* name;
    QTKInterfaceType type;
};

// Several names may share a type, as "Corvalin Boot" and "pbi" both give 7. An unknown, empty,
// partial or longer name gives 0, and so does a null pointer.
TEST(InterfaceNames, NameToTypeMatchesWholeNamesIgnoringCase)
{
    const NameCase cases[] = {
        {"corvalin flash", 6},
        {"CORVALIN FLASH", 6},
        {"Corvalin Boot", 7},
        {"pbi", 7},
        {"PBI", 7},
        {"Corvalin Vestrum Baseband", 10},
        {"Corvalin BP Flash", 10},
        {"Corvalin AP Filesystem", 13},
        {"QC Interface", 21},
        {"Corvalin Communication Interface", 17},
        {"Corvalin AT Comm Interface", 26},
        {"", 0},
        {"Corvalin Flash Extra", 0},  // no prefix matching
        {"Corvalin", 0},
        {"Unknown", 0},
    };
    for (const NameCase& c : cases) EXPECT_EQ(QTKInterfaceNameToType(c.name), c.type) << c.name;
    EXPECT_EQ(QTKInterfaceNameToType(nullptr), 0);
}

// Types 7 and 10 have more than one name, so the order of the table's rows decides which one is
// returned.
TEST(InterfaceNames, TypeToNameGivesTheFirstRowOfTheType)
{
    EXPECT_STREQ(QTKInterfaceTypeToName(7), "Corvalin Boot");
    EXPECT_STREQ(QTKInterfaceTypeToName(10), "Corvalin Vestrum Baseband");
    EXPECT_STREQ(QTKInterfaceTypeToName(13), "Corvalin AP Filesystem");
    EXPECT_STREQ(QTKInterfaceTypeToName(2), "Corvalin Test Command");
    // The table's closing row has type 0 and an empty name; asking for 0 must give null and not
    // that empty name.
    for (QTKInterfaceType none : {0, 27, 99, -1}) EXPECT_EQ(QTKInterfaceTypeToName(none), nullptr) << none;
}

TEST(InterfaceNames, EveryNamedTypeRoundTrips)
{
    // The row of type 0 ends the walk. For a type with several names the trip goes through its
    // first name, so only the type is compared.
    for (const QTKInterfaceNameRow* row = QTKInterfaceNameTable; row->type != 0; ++row)
        EXPECT_EQ(QTKInterfaceNameToType(QTKInterfaceTypeToName(row->type)), row->type) << row->name;
    // Fixes the closing row at index 28; a row added to or taken from the table moves it, and this
    // number has to follow.
    EXPECT_EQ(QTKInterfaceNameTable[28].type, 0);
    EXPECT_STREQ(QTKInterfaceNameTable[28].name, "");
}

TEST(RegisteredMessages, OneStringGivesOneIdAcrossModules)
{
    // This file's own registration must match the library's copies.
    EXPECT_EQ(RegisterWindowMessageA("WM_QTK_DEVICE_ARRIVAL"), WM_QTK_DEVICE_ARRIVAL);
    EXPECT_EQ(RegisterWindowMessageA("WM_QTK_LOG_CORE_MESSAGE"), WM_QTK_LOG_CORE_MESSAGE);
    // The string alone decides the id, and here it differs from the constant's name, so both sides
    // must keep exactly this text.
    EXPECT_EQ(RegisterWindowMessageA("WM_FOUND NEW HARWARE WINDOW_CREATED"), WM_FOUND_NEW_HARDWARE_WINDOW_CREATED);
    EXPECT_EQ(RegisterWindowMessageA("WM_REFRESH_DEVICE_LIST"), WM_REFRESH_DEVICE_LIST);
    // Windows gives registered messages ids from 0xC000 to 0xFFFF and answers 0 on failure, so
    // this also catches a registration that failed.
    EXPECT_GE(WM_QTK_DEVICE_PRECONNECT, 0xC000u);
    EXPECT_NE(WM_QTK_DEVICE_ARRIVAL, WM_QTK_MDMDEVICE_ARRIVAL);
}

// Sends with an id registered here and looks it up by the library's constant, the way a program
// and the library meet in practice.
TEST(RegisteredMessages, PostedWithOneCopyIsMatchedByAnother)
{
    testsupport::RecordingWindow window;
    ASSERT_NE(window.Handle(), nullptr);
    UINT mine = RegisterWindowMessageA("WM_QTK_DEVICE_REMOVAL");
    ASSERT_TRUE(PostMessageA(window.Handle(), mine, 3, 17));
    // PostMessageA only queues the message; the window records it once this thread pumps its
    // queue.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return !window.Received(WM_QTK_DEVICE_REMOVAL).empty(); },
                                       testsupport::kEventBoundMs));
    EXPECT_EQ(window.Received(WM_QTK_DEVICE_REMOVAL)[0].wParam, 3u);
}

// Made on the heap because the record holds a folder buffer of 32767 wide characters, about 64 KB
// on Windows.
std::unique_ptr<QTKInitParams> NoThreadParams()
{
    auto p = std::make_unique<QTKInitParams>();
    p->flags = QTK_INIT_NO_THREAD;
    return p;
}

TEST(LibraryLifecycle, DefaultRecordHasTheDocumentedValues)
{
    auto p = std::make_unique<QTKInitParams>();
    EXPECT_EQ(p->flags, 0u);
    EXPECT_EQ(p->notificationWindow, nullptr);
    EXPECT_EQ(p->defaultSwitchMode, 0x10000000);
    EXPECT_EQ(p->tcmdOption, 8);
    EXPECT_EQ(p->initMode, 0);
    EXPECT_EQ(p->deviceIdMode, 0x20);
    EXPECT_EQ(p->iniFolder[0], L'\0');
    // The length in characters, not in bytes.
    EXPECT_EQ(sizeof(p->iniFolder) / sizeof(p->iniFolder[0]), 32767u);
}

TEST(LibraryLifecycle, UninitializeWithoutInitialisationAnswers122)
{
    // The library's state is shared by the process; a test that left it initialised would make the
    // next line shut it down instead of being refused.
    ASSERT_FALSE(QTKIsInitialized());
    EXPECT_EQ(QTKUninitialize(), QTK_ERR_SUPERVISOR_NOT_INITIALIZED);
}

// The same call is made before, during and after the initialised time, so the change in its answer
// comes from the library's state alone.
TEST(LibraryLifecycle, EntryPointsAnswer123UntilInitialisedAndAfterShutdown)
{
    QTKCoreLoggingParams logging{0, 1};
    EXPECT_EQ(QTKSetCoreLogging(&logging), QTK_ERR_NOT_INITIALIZED);

    auto p = NoThreadParams();
    ASSERT_EQ(QTKInitializeAndRegisterEx(p.get()), QTK_OK);
    EXPECT_TRUE(QTKIsInitialized());
    EXPECT_EQ(QTKSetCoreLogging(&logging), QTK_OK);
    // Shutting down is also what the later tests rely on, as they start from a library that is
    // down.
    EXPECT_EQ(QTKUninitialize(), QTK_OK);

    EXPECT_FALSE(QTKIsInitialized());
    EXPECT_EQ(QTKSetCoreLogging(&logging), QTK_ERR_NOT_INITIALIZED);
}

// The second round shows that a shutdown leaves nothing behind that stops a new start.
TEST(LibraryLifecycle, InitialiseShutDownAndInitialiseAgain)
{
    for (int round = 0; round < 2; ++round) {
        auto p = NoThreadParams();
        // Added to the no-thread flag, not put in its place.
        p->flags |= QTK_INIT_SOCKETS;
        ASSERT_EQ(QTKInitializeAndRegisterEx(p.get()), QTK_OK) << round;
        EXPECT_TRUE(QTKIsInitialized());
        EXPECT_EQ(QTKUninitialize(), QTK_OK) << round;
        EXPECT_FALSE(QTKIsInitialized());
    }
}

// A start that fails needs no QTKUninitialize after it: the library is down already.
TEST(LibraryLifecycle, DetectionModeWithoutCallbackFailsAndLeavesLibraryDown)
{
    auto p = NoThreadParams();
    p->initMode = QTK_INITMODE_DETECTION;
    EXPECT_EQ(QTKInitializeAndRegisterEx(p.get()), QTK_ERR_NO_DETECTION_CALLBACK);
    EXPECT_FALSE(QTKIsInitialized());
}

// Here 0 means success and 1 refusal; null and the broadcast handle are refused. Registering a
// window twice succeeds but is not counted: one unregister removes it, and the second answers 1.
TEST(LibraryLifecycle, WindowAndLoggerEntryPointsWorkWithoutInitialisation)
{
    testsupport::RecordingWindow window;
    EXPECT_EQ(QTKRegisterForNotifications(nullptr), 1);
    EXPECT_EQ(QTKRegisterForNotifications(HWND_BROADCAST), 1);
    EXPECT_EQ(QTKRegisterForNotifications(window.Handle()), 0);
    EXPECT_EQ(QTKRegisterForNotifications(window.Handle()), 0);
    EXPECT_EQ(QTKUnregisterForNotifications(window.Handle()), 0);
    EXPECT_EQ(QTKUnregisterForNotifications(window.Handle()), 1);
    EXPECT_EQ(QTKSetLoggerHandle(nullptr), 0);
}

}  // namespace
