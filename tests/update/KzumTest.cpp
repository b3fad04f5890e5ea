// The update manager: the check pass with each date case, reminders, the registration of the connected
// phone, its finish messages and the stop that ends a pass at once; the local web service is the fake
// program of tools/webservicepeer.
#include "tests/update/UpdateTestEnv.h"
#include "tray/ConfigXmlHelper.h"
#include "update/DeviceListFile.h"
#include "update/KzumServiceDlg.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using updatetest::RecordingHost;
using updatetest::UpdateTestEnv;

using updatetest::TestDevice;

// The date in local time; DaysAgo(0) is today. The manager's dates are compared with it, so both
// must use the same calendar day.
CString DaysAgo(int days)
{
    return updatetest::LocalDate(-days);
}

// Fixture for the whole manager: the device list, settings and log belong to the test environment,
// the web service is a fake program, and a recording host stands in for the main dialog and
// collects the messages the manager posts.
class Kzum : public ::testing::Test {
protected:
    void SetUp() override
    {
        t.SetDotNetInstalled(true);
        // The fake answers "no new software" by default and "new software" to a request with the
        // token flex-new, which comes from a record's BP_Flex field.
        t.PlaceWebService({"reply=M;FALSE;none;FALSE;0", "[replies]", "flex-new=M;TRUE;new sw;FALSE;0"});
    }
    // Goes through the real list class, so records are scrambled and a key that is already stored
    // is replaced. A failed ASSERT leaves only this helper, not the test that called it.
    void Store(const std::vector<RegisteredDevice>& devices)
    {
        CDeviceListFile store(TRUE, t.Folder());
        for (const RegisteredDevice& d : devices) ASSERT_TRUE(store.AddRecord(d));
    }
    // Reads the list file afresh through its own object, so it shows what was really written. A
    // missing record is reported as a failure and comes back empty.
    RegisteredDevice Stored(const char* serial)
    {
        RegisteredDevice d;
        EXPECT_TRUE(CDeviceListFile(TRUE, t.Folder()).GetRegRecord(serial, d)) << serial;
        return d;
    }
    // The manager gets pointers to the host and the log, so it must go before the fixture does; a
    // local unique_ptr in the test body ensures that. Tests adjust t.env before calling this.
    std::unique_ptr<CKzumServiceDlg> Manager() { return std::make_unique<CKzumServiceDlg>(&host, &t.log, t.env); }
    // Runs a pass to its end and returns the kinds of the finish messages it posted.
    std::vector<int> RunPass(CKzumServiceDlg& kzum, UINT expectedMessages = 1)
    {
        EXPECT_TRUE(kzum.BeginCheckThread());
        // The result of the wait is not checked here: if the time runs out, the list of kinds
        // comes back shorter and the caller's comparison fails.
        host.PumpUntilPosted(UpdateMessages().finishCheckDevice, expectedMessages, 60000);
        return Finishes(kzum);
    }
    // Takes all posted messages and redeems the cookie in lParam of each finish message. A message
    // whose cookie is refused is left out, and since a cookie works once, a test that needs it
    // itself must not call this first.
    std::vector<int> Finishes(CKzumServiceDlg& kzum)
    {
        std::vector<int> kinds;
        for (const RecordingHost::Posted& p : host.TakePosted()) {
            int kind = -1;
            if (p.id == UpdateMessages().finishCheckDevice && kzum.TakeFinish(p.lParam, kind)) {
                // The kind travels twice, in wParam and behind the cookie, and both must agree.
                EXPECT_EQ(static_cast<WPARAM>(kind), p.wParam);
                kinds.push_back(kind);
            }
        }
        return kinds;
    }
    // Reads the option through a new helper, not from the manager, so it shows what reached the
    // settings.
    DWORD Option(GeneralOption option)
    {
        DWORD v = 0;
        CConfigXmlHelper(nullptr, t.env.tray).GetOption(option, v);
        return v;
    }

    UpdateTestEnv t;
    RecordingHost host;
};

TEST_F(Kzum, PassChecksDueDevicesRemindsThoseWhoseDateCameAndLeavesTheRest)
{
    Store({
        TestDevice("never-new", ""),                         // never checked: asked, has new software
        TestDevice("aged30-none", DaysAgo(30), "1"),         // 30 days: asked again, no longer new
        TestDevice("short-new", "2024010"),                  // a date of seven characters: asked at once
        TestDevice("aged29", DaysAgo(29), "1", DaysAgo(1)),  // within 30 days, remind date passed: reminded
        TestDevice("recent", DaysAgo(10), "0"),              // nothing to do
    });
    // Its empty check date alone would make it due, so the warranty state is the only reason for
    // it to be skipped.
    RegisteredDevice outOfWarranty = TestDevice("oow", "");
    outOfWarranty.Warranty_status = "OUT OF WARRANTY";
    Store({outOfWarranty});
    // The token decides the fake's answer: only these two have new software.
    for (const char* serial : {"never-new", "short-new"}) {
        RegisteredDevice d = Stored(serial);
        d.BP_Flex = "flex-new";
        CDeviceListFile(TRUE, t.Folder()).UpdateRecord(serial, d);
    }
    auto kzum = Manager();
    // One message for the whole pass, not one for each device.
    EXPECT_EQ(RunPass(*kzum), std::vector<int>{DEVICE_CHECK_PASS_ENDED});
    EXPECT_TRUE(kzum->IsCheckRunning());  // until the main dialog has shown the pass

    CString today = DaysAgo(0);
    CString inAWeek;
    {
        // 604800 seconds are 7 × 24 × 3600, one week. The result is turned into a local date of
        // the same form as the stored ones.
        time_t when = time(nullptr) + 604800;
        tm local{};
        localtime_s(&local, &when);
        char text[16];
        strftime(text, sizeof(text), "%Y%m%d", &local);
        inAWeek = text;
    }
    for (const char* serial : {"never-new", "short-new"}) {
        RegisteredDevice d = Stored(serial);
        EXPECT_EQ(d.Update_status, "1") << serial;
        EXPECT_EQ(d.lastpasscheck_date, today) << serial;
        EXPECT_EQ(d.nextremind_date, inAWeek) << serial;
        EXPECT_EQ(d.reg_date, "20200101") << serial;  // only the check's fields are written back
        EXPECT_EQ(d.AP_Version, "1.0") << serial;
    }
    // The answer "no new software" clears the earlier "1" and leaves no reminder date, while the
    // check date still moves to today.
    RegisteredDevice none = Stored("aged30-none");
    EXPECT_EQ(none.Update_status, "0");
    EXPECT_EQ(none.lastpasscheck_date, today);
    EXPECT_EQ(none.nextremind_date, "");
    // A reminder alone does not count as a check: the check date stays 29 days back, so the device
    // is due again once its 30 days are over.
    RegisteredDevice reminded = Stored("aged29");
    EXPECT_EQ(reminded.lastpasscheck_date, DaysAgo(29));
    EXPECT_EQ(reminded.nextremind_date, inAWeek);
    EXPECT_EQ(Stored("recent").lastpasscheck_date, DaysAgo(10));
    EXPECT_EQ(Stored("oow").lastpasscheck_date, "");

    EXPECT_EQ(kzum->AllRemindCount(), 3);  // the two new ones and the reminded one
    EXPECT_EQ(kzum->TodayRemindCount(), 3);
    EXPECT_FALSE(kzum->IsInAllRemindList("aged30-none"));
    EXPECT_TRUE(kzum->IsInAllRemindList("aged29"));
    // Three devices were asked: the second and third each waited the pause first.
    EXPECT_EQ(t.LoggedCount("[KZUM] Start to do warranty check of device: "), 3);
    EXPECT_EQ(t.LoggedCount("A device has been checked, sleep 2 minutes to check next device"), 2);
    EXPECT_TRUE(t.Logged("[KZUM] The device is not in warranty, don't need to check again"));
    EXPECT_TRUE(t.Logged("[KZUM] The device Model-recent with serial number recent don't need to check"));
    EXPECT_TRUE(t.Logged("[KZUM] The device has been checked in 30 days, don't need to check it"));

    // Texts of the reminder, in key order.
    CString balloon;
    kzum->BuildRemindBalloonText(balloon);
    EXPECT_EQ(balloon,
              "There is a phone software update available for:\r\n\r\nModel-aged29\r\nModel-never-new"
              "\r\nModel-short-new\r\n\r\nClick here for more information.");
    CString dialog;
    // The dialog text holds only the names, each after a line break, without the sentences around
    // them that the balloon has.
    kzum->BuildRemindDialogText(dialog);
    EXPECT_EQ(dialog, "\r\nModel-aged29\r\nModel-never-new\r\nModel-short-new");
}

TEST_F(Kzum, FinishMessagesCarryACookieThatOnlyWorksOnce)
{
    Store({TestDevice("a", DaysAgo(3))});
    auto kzum = Manager();
    ASSERT_TRUE(kzum->BeginCheckThread());
    // RunPass is not used here because it would redeem the cookie that this test wants to examine.
    ASSERT_TRUE(host.PumpUntilPosted(UpdateMessages().finishCheckDevice, 1, testsupport::kEventBoundMs));
    RecordingHost::Posted posted = host.TakePosted().at(0);
    int kind = -1;
    EXPECT_FALSE(kzum->TakeFinish(posted.lParam + 1, kind));  // a forged or stale message
    EXPECT_FALSE(kzum->TakeFinish(0, kind));
    EXPECT_TRUE(kzum->TakeFinish(posted.lParam, kind));
    EXPECT_EQ(kind, DEVICE_CHECK_PASS_ENDED);
    // The first success used the cookie up, so handling the same message twice has no effect.
    EXPECT_FALSE(kzum->TakeFinish(posted.lParam, kind));
}

TEST_F(Kzum, WithoutDotNetThePassArmsTheRetryTimerOnceAndPostsNothing)
{
    t.SetDotNetInstalled(false);
    Store({TestDevice("a", "")});
    auto kzum = Manager();
    for (int pass = 0; pass < 2; ++pass) {
        // The thread of the first pass may still be on its way out after its last log line.
        ASSERT_TRUE(
            testsupport::PumpUntil([&] { return kzum->BeginCheckThread() != FALSE; }, testsupport::kEventBoundMs));
        // Waiting for the line count to reach pass + 1 makes sure that this pass has ended, not
        // just an earlier one.
        ASSERT_TRUE(testsupport::PumpUntil([&] { return t.LoggedCount("Exit the StartCheckThread()") == pass + 1; },
                                           testsupport::kEventBoundMs));
    }
    // Time for a wrongly posted message to arrive; without it the check for an empty queue could
    // succeed too early.
    testsupport::PumpFor(200);
    EXPECT_EQ(host.dotNetTimersStarted, 1);
    EXPECT_TRUE(t.Logged(" .NET is NOT installed,set a 30 min timer. "));
    EXPECT_TRUE(t.Logged(" .NET timer is alive, do not need to set it again "));
    EXPECT_TRUE(host.TakePosted().empty());
    // No message means that the main dialog will never confirm an end, so the pass has to clear
    // its running state itself.
    EXPECT_FALSE(kzum->IsCheckRunning());
    // The device was not asked and keeps its empty date, so it is still due when the retry comes.
    EXPECT_EQ(Stored("a").lastpasscheck_date, "");
}

TEST_F(Kzum, FailedAskLeavesTheRecordForTheNextPass)
{
    // Few attempts, so that the test does not sit through a long series of failed connections.
    t.env.localServiceConnectTries = 3;
    // Takes the place of the answers set in SetUp with a service that accepts no connection.
    t.PlaceWebService({"mode=no-listen"});
    Store({TestDevice("a", "")});
    auto kzum = Manager();
    // A failed request does not stop the pass from reporting its end.
    EXPECT_EQ(RunPass(*kzum), std::vector<int>{DEVICE_CHECK_PASS_ENDED});
    // The date is written only after an answer. Writing it on failure would put the next attempt
    // off by 30 days.
    EXPECT_EQ(Stored("a").lastpasscheck_date, "");
    EXPECT_TRUE(t.Logged("[KZUM] err :Failed to establish socket communication."));
}

TEST_F(Kzum, TheAssumeNewSoftwareSettingMarksDueDevicesWithoutAsking)
{
    t.env.assumeNewSoftware = TRUE;
    // One device never checked and one last checked 40 days ago: both are due, for different
    // reasons.
    Store({TestDevice("a", ""), TestDevice("b", DaysAgo(40))});
    auto kzum = Manager();
    EXPECT_EQ(RunPass(*kzum), std::vector<int>{DEVICE_CHECK_PASS_ENDED});
    EXPECT_EQ(Stored("a").Update_status, "1");
    EXPECT_EQ(Stored("b").Update_status, "1");
    EXPECT_EQ(t.LoggedCount("debug path(assume new sw available)"), 2);
    EXPECT_EQ(t.WebServiceRecord(), "");  // the service program was never started
}

TEST_F(Kzum, AListWithoutNewSoftwareRemindsNobodyAndAnEmptyOnePostsNothing)
{
    // Checked 2 and 3 days ago, so neither is due and neither has a known update to remind of.
    Store({TestDevice("a", DaysAgo(2)), TestDevice("b", DaysAgo(3))});
    auto kzum = Manager();
    EXPECT_EQ(RunPass(*kzum), std::vector<int>{DEVICE_CHECK_PASS_ENDED});
    EXPECT_EQ(kzum->AllRemindCount(), 0);
    EXPECT_EQ(kzum->TodayRemindCount(), 0);

    // A second environment with its own folder and log, so its list is empty. It is declared
    // before the manager that uses it and therefore outlives it.
    UpdateTestEnv empty;
    auto none = std::make_unique<CKzumServiceDlg>(&host, &empty.log, empty.env);
    // The start itself succeeds, because the empty list is noticed only on the thread.
    ASSERT_TRUE(none->BeginCheckThread());
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return empty.Logged("StartCheckThread->ReadDeviceListFromFile() failed"); }, testsupport::kEventBoundMs));
    EXPECT_TRUE(empty.Logged("[KZUM] There is no device registered"));
    testsupport::PumpFor(200);
    EXPECT_TRUE(host.TakePosted().empty());
}

TEST_F(Kzum, DestroyingTheManagerEndsAPassInItsPauseAtOnce)
{
    t.env.checkPauseMs = 120000;  // the shipped two minutes
    // Two due devices are needed, because the pause lies between two requests.
    Store({TestDevice("a", ""), TestDevice("b", "")});
    auto kzum = Manager();
    ASSERT_TRUE(kzum->BeginCheckThread());
    // The clock starts only once the pass has announced its pause; destroying the manager earlier
    // would test something else.
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return t.Logged("A device has been checked, sleep 2 minutes to check next device"); },
        testsupport::kEventBoundMs));
    ULONGLONG start = GetTickCount64();
    // The destructor has to wake the pausing thread and wait for its end. The limit of 60 seconds
    // is half the pause, so sitting the pause out would be noticed.
    kzum.reset();
    EXPECT_LT(GetTickCount64() - start, 60000u);  // well within the pause it ended
    // The second device was not asked after the stop.
    EXPECT_EQ(t.LoggedCount("[KZUM] Start to do warranty check of device: "), 1);
}

TEST_F(Kzum, TheUiNeverWaitsForAPassToReloadTheList)
{
    t.env.checkPauseMs = 120000;
    // Both devices have no check date and are due, so the pass stops in the pause between them.
    Store({TestDevice("a", ""), TestDevice("b", "", "1")});
    auto kzum = Manager();
    ASSERT_TRUE(kzum->BeginCheckThread());
    ASSERT_TRUE(testsupport::PumpUntil(
        [&] { return t.Logged("A device has been checked, sleep 2 minutes to check next device"); },
        testsupport::kEventBoundMs));
    ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(kzum->ReloadDeviceListForUi());   // the pass's own list, not a reload under its feet
    EXPECT_LT(GetTickCount64() - start, 30000u);  // well within the pass's pause
    EXPECT_EQ(kzum->DeviceCount(), 2);
}

// Adds the way of a connected phone: its data is handed to the manager, then a registration thread
// stores it and may go on to a check.
class KzumRegistration : public Kzum {
protected:
    // The default token makes the fake report new software. A test that wants the default answer
    // passes another one.
    void Connect(CKzumServiceDlg& kzum, const char* serial, const char* flex = "flex-new")
    {
        ConnectedDeviceInfo device;
        device.model_name = "Droid";
        device.serial_num = serial;
        device.serial_type = "IMEI";
        device.BP_Flex = flex;
        device.AP_Version = "2.0";
        EXPECT_TRUE(kzum.SetConnectedDevice(device));
        EXPECT_TRUE(kzum.IsDeviceDataReady());
    }
    std::vector<int> Register(CKzumServiceDlg& kzum)
    {
        // The number of end lines is taken before the start, so a test can register several phones
        // and each call waits for its own thread.
        int ends = t.LoggedCount("End of registering new device thread");
        EXPECT_TRUE(kzum.BeginRegisterDeviceThread());
        EXPECT_TRUE(testsupport::PumpUntil([&] { return t.LoggedCount("End of registering new device thread") > ends; },
                                           testsupport::kEventBoundMs));
        // Gives a message posted close to the last log line time to reach the host before the
        // queue is read.
        testsupport::PumpFor(100);
        return Finishes(kzum);
    }
};

TEST_F(KzumRegistration, ANewPhoneIsRegisteredAndCheckedAtOnce)
{
    auto kzum = Manager();
    Connect(*kzum, "35800");
    // The registration and the check that follows it share one finish message.
    EXPECT_EQ(Register(*kzum), std::vector<int>{DEVICE_CHECK_NEW_DEVICE_ENDED});
    RegisteredDevice d = Stored("35800");
    EXPECT_EQ(d.nick_name, "Droid-35800");
    EXPECT_EQ(d.Warranty_status, "IN WARRANTY");
    EXPECT_EQ(d.reg_date, DaysAgo(0));
    EXPECT_EQ(d.Update_status, "1");  // the check right after the registration found new software
    EXPECT_EQ(d.AP_Version, "2.0");
    // The registration uses the phone's data up; another one needs a new SetConnectedDevice.
    EXPECT_FALSE(kzum->IsDeviceDataReady());
    // The flag must be both in the stored settings and in the manager that is already running.
    EXPECT_EQ(Option(GeneralOption::KzumDeviceRegistered), 1u);
    EXPECT_EQ(kzum->Flag(KZUM_FLAG_DEVICE_REGISTERED), 1u);
    EXPECT_EQ(kzum->TodayRemindCount(), 1);
}

TEST_F(KzumRegistration, AKnownPhoneOnlyRefreshesItsVersionsAndPostsNothing)
{
    // Checked 5 days ago with new software known and a reminder date of today, so any change to
    // these fields would be visible.
    RegisteredDevice known = TestDevice("35800", DaysAgo(5), "1", DaysAgo(0));
    Store({known});
    auto kzum = Manager();
    Connect(*kzum, "35800", "flex-9");
    EXPECT_TRUE(Register(*kzum).empty());
    RegisteredDevice d = Stored("35800");
    EXPECT_EQ(d.BP_Flex, "flex-9");
    EXPECT_EQ(d.AP_Version, "2.0");
    EXPECT_EQ(d.model_name, "Model");  // name, dates and states stay as stored
    EXPECT_EQ(d.lastpasscheck_date, DaysAgo(5));
    EXPECT_EQ(d.Update_status, "1");
    EXPECT_TRUE(t.Logged("Only need to update the device information"));
}

TEST_F(KzumRegistration, WhileACheckRunsOrWithoutDotNetTheRegistrationEndsWithoutACheck)
{
    Store({TestDevice("a", DaysAgo(3))});
    auto kzum = Manager();
    // A pass whose end the main dialog has not shown yet.
    EXPECT_EQ(RunPass(*kzum), std::vector<int>{DEVICE_CHECK_PASS_ENDED});
    // The pass has ended, but nobody has called CheckEndShown, so the manager still counts a check
    // as running. The phone is stored without one.
    Connect(*kzum, "1001");
    EXPECT_EQ(Register(*kzum), std::vector<int>{DEVICE_CHECK_REGISTRATION_ONLY});
    EXPECT_TRUE(t.Logged("Another checking SW thread is running, exit"));
    EXPECT_EQ(Stored("1001").Update_status, "0");

    t.SetDotNetInstalled(false);
    // Ends the running state of the first pass. Without this call the second registration would
    // stop at the running check and never reach the test for .NET.
    kzum->CheckEndShown();
    Connect(*kzum, "1002");
    EXPECT_EQ(Register(*kzum), std::vector<int>{DEVICE_CHECK_REGISTRATION_ONLY});
    // The registration arms the same retry timer as a pass does, so the check is made up for
    // later.
    EXPECT_EQ(host.dotNetTimersStarted, 1);
    EXPECT_FALSE(kzum->IsCheckRunning());
}

TEST_F(KzumRegistration, ACheckThatCannotRunOrCannotBeReportedEndsItsRunningState)
{
    Store({TestDevice("a", DaysAgo(3))});
    auto kzum = Manager();
    EXPECT_EQ(RunPass(*kzum), std::vector<int>{DEVICE_CHECK_PASS_ENDED});
    // Shows that there is a running state to clear; otherwise the check after the next call would
    // prove nothing.
    ASSERT_TRUE(kzum->IsCheckRunning());
    ASSERT_TRUE(DeleteFileA(t.File("RegisteredDevcieList.txt")));
    // Called directly on the test's thread, so its result can be checked on the next line without
    // waiting.
    kzum->StartBackgndCheckThread();  // an empty list: nothing to check, nothing posted
    EXPECT_FALSE(kzum->IsCheckRunning());
    EXPECT_TRUE(t.Logged("No device exists. Exit program"));

    // A host without a window to post to, so the end of a pass cannot be reported.
    struct NoWindowHost : RecordingHost {
        HWND OwnerWindow() const override { return nullptr; }
    } windowless;
    // The list was deleted above, and an empty one would end the pass before it had anything to
    // report.
    Store({TestDevice("a", DaysAgo(3))});
    CKzumServiceDlg lonely(&windowless, &t.log, t.env);
    ASSERT_TRUE(lonely.BeginCheckThread());
    // The first pass above logged its end too.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return t.LoggedCount("End of checking thread") == 2; },
                                       testsupport::kEventBoundMs));
    // With no window the dialog can never confirm the end. If the state stayed set, every later
    // check would be refused.
    EXPECT_FALSE(lonely.IsCheckRunning());
}

TEST_F(KzumRegistration, APassEndedByAnExceptionLeavesTheCheckLockToTheNextPassAndRegistration)
{
    // Without .NET a pass asks the host for the retry timer, and that is the call made to throw.
    t.SetDotNetInstalled(false);
    Store({TestDevice("a", DaysAgo(3))});
    // Only the first call fails, so the second pass can start the timer normally.
    host.dotNetTimerFailures = 1;  // thrown on the pass's thread, inside the check lock
    auto kzum = Manager();
    ASSERT_TRUE(kzum->BeginCheckThread());
    // The next pass starts once the thrown one's thread has ended.
    ASSERT_TRUE(testsupport::PumpUntil([&] { return kzum->BeginCheckThread() != FALSE; }, testsupport::kEventBoundMs));
    const bool ran =
        testsupport::PumpUntil([&] { return t.Logged("Exit the StartCheckThread()"); }, testsupport::kEventBoundMs);
    // A pass that waits for the lock for ever would hang the manager's end: it is left to the process's end.
    if (!ran) static_cast<void>(kzum.release());
    ASSERT_TRUE(ran) << "the next pass never got the check lock";
    // The call that threw is not counted; this one comes from the second pass.
    EXPECT_EQ(host.dotNetTimersStarted, 1);

    t.SetDotNetInstalled(true);
    // A registration followed by its check needs the lock too, so its success shows that the
    // second pass gave it back as well.
    Connect(*kzum, "1001");
    EXPECT_EQ(Register(*kzum), std::vector<int>{DEVICE_CHECK_NEW_DEVICE_ENDED});
    EXPECT_EQ(Stored("1001").Update_status, "1");
}

TEST_F(Kzum, ReminderTextsStayBelow250Characters)
{
    std::vector<RegisteredDevice> many;
    // Each name takes 20 characters in the text, "\r\n" plus the 18 of "Model-358000000000", so 30
    // of them would need 600 and the text has to be cut.
    for (int i = 0; i < 30; ++i) {
        char serial[32];
        std::snprintf(serial, sizeof(serial), "3580000000%02d", i);
        // Checked 3 days ago with new software known and due for a reminder today: each device is
        // reminded of without a request and without a pause.
        many.push_back(TestDevice(serial, DaysAgo(3), "1", DaysAgo(0)));
    }
    Store(many);
    auto kzum = Manager();
    RunPass(*kzum);
    ASSERT_EQ(kzum->TodayRemindCount(), 30);
    CString balloon;
    kzum->BuildRemindBalloonText(balloon);
    EXPECT_LT(balloon.GetLength(), 256);
    // Names are dropped in favour of "..." and the closing sentence is kept whole, so the cut is
    // not made at the end of the text.
    EXPECT_EQ(balloon.Right(41).str(), "\r\n...\r\n\r\nClick here for more information.");
    CString dialog;
    kzum->BuildRemindDialogText(dialog);
    EXPECT_LT(dialog.GetLength(), 256);
    EXPECT_EQ(dialog.Right(5).str(), "\r\n...");
    // The first 20 characters are a line break and one full name, that of the lowest serial
    // number.
    EXPECT_EQ(dialog.Left(20).str(), "\r\nModel-358000000000");
}

TEST_F(Kzum, FlagsAreKeptInHalvaneIni)
{
    auto kzum = Manager();
    EXPECT_EQ(kzum->Flag(KZUM_FLAG_REMIND), 1u);  // first-run value
    kzum->SetFlag(KZUM_FLAG_REMIND, 0);
    kzum->SetFlag(KZUM_FLAG_HAVE_NEW_SW, 1);
    kzum->SetFlag(7, 1);  // no such flag: nothing
    EXPECT_EQ(Option(GeneralOption::KzumRemindFlag), 0u);
    EXPECT_EQ(Option(GeneralOption::KzumHaveNewSW), 1u);
    // A second manager, built while the first still exists, has to find the changed flags in the
    // stored settings.
    auto again = Manager();
    EXPECT_EQ(again->Flag(KZUM_FLAG_REMIND), 0u);
    EXPECT_EQ(again->Flag(KZUM_FLAG_HAVE_NEW_SW), 1u);
    // An unknown flag reads as 0, even after the attempt to set it above.
    EXPECT_EQ(again->Flag(7), 0u);
}

}  // namespace

namespace {

TEST(UpdateSettings, HalvaneIniSectionUpdateOverridesTheShippedValues)
{
    UpdateTestEnv t;
    // Built with its defaults, not copied from t.env, whose values are changed for tests. Only the
    // tray part is taken over, so that Halvane.ini is looked for in the test's folder.
    UpdateEnvironment shipped;
    shipped.tray = t.env.tray;
    shipped.LoadOverrides();  // no section: the shipped values
    EXPECT_EQ(shipped.localServicePort, 12709);
    EXPECT_EQ(shipped.acceptedSigners, "Corvalin");
    EXPECT_EQ(shipped.checkPauseMs, 120000u);
    // Only the last 12 characters are compared, without regard to case, because the folder depends
    // on the Windows installation.
    EXPECT_EQ(shipped.MsiexecPath().Right(12).CompareNoCase("\\msiexec.exe"), 0);

    // Written after the first object has loaded its values, so that one keeps the shipped ones for
    // the comparison at the end.
    ASSERT_TRUE(t.Write("Halvane.ini",
                        "[Update]\r\nLocalServicePort=40123\r\nAcceptedSigner=ABCD;Other\r\n"
                        "MsiexecPath=C:\\tools\\msiexec.exe\r\nCheckPause=50\r\nSoapTimeout=x12\r\n"
                        "AssumeNewSoftware=1\r\nZupdDownloadUrl=http://127.0.0.1/z.exe\r\n"
                        "KzumFirstCheckDelay=120000\r\nDotNetRetryDelay=60000\r\n"));
    UpdateEnvironment set;
    set.tray = t.env.tray;
    set.LoadOverrides();
    EXPECT_EQ(set.localServicePort, 40123);
    EXPECT_EQ(set.acceptedSigners, "ABCD;Other");
    EXPECT_EQ(set.MsiexecPath(), "C:\\tools\\msiexec.exe");
    EXPECT_EQ(set.checkPauseMs, 50u);
    EXPECT_EQ(set.soapTimeoutMs, 300000u);  // not a number: the shipped value stays
    EXPECT_TRUE(set.assumeNewSoftware);
    EXPECT_EQ(set.tray.builtInZupdDownloadUrl, "http://127.0.0.1/z.exe");
    // The shipped values are one hour for the first check and 30 minutes for the retry, the time
    // named in the log line about the missing .NET.
    EXPECT_EQ(shipped.kzumFirstCheckMs, 3600000u);
    EXPECT_EQ(shipped.dotNetRetryMs, 1800000u);
    EXPECT_EQ(set.kzumFirstCheckMs, 120000u);
    EXPECT_EQ(set.dotNetRetryMs, 60000u);
}

}  // namespace
