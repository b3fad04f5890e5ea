// The main dialog's update handling with a host window of the test's own: real worker runs over the
// loopback peers end in prompts, installers started by msiexec's full path with the quoted path of a
// verified download, balloons and the update menu; the update commands, the reminder balloon and the
// update-available dialog; the software-update application and the .NET installation.
#include "tests/update/UpdateTestEnv.h"
#include "tray/ConfigXmlHelper.h"
#include "update/DeviceListFile.h"
#include "update/DownloadFolder.h"
#include "update/KzumServiceDlg.h"
#include "update/MainDialogUpdates.h"

#include "platform/win/OsVersion.h"
#include "platform/win/ProcessList.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using testsupport::PeerProcess;
using updatetest::RecordingHost;
using updatetest::SignedFixture;
using updatetest::UpdateTestEnv;

// Runs during static initialisation, before the tests start. Googletest takes ownership of the
// object, so nothing here deletes it; the variable exists just to make the call happen.
const ::testing::Environment* const g_root = ::testing::AddGlobalTestEnvironment(new updatetest::TrustedTestRoot);

// A test usually calls ServeSrp to script the server's answer, then Make to build the object under
// test, then RunCheck or a command handler. The outcome is read from four places: the host's
// recorded balloons and prompts, the shared state, the stored options, and the command lines
// written by the programs that were started.
class Updates : public ::testing::Test {
protected:
    void SetUp() override
    {
        CreateDirectoryA(t.File("srv"), nullptr);
        CreateDirectoryA(t.File("system"), nullptr);
        // The recorder program is copied under the installer's name, so a launch leaves a line
        // beginning "msiexec.exe|" instead of installing anything.
        ASSERT_TRUE(updatetest::CopyTool("launchrecorder.exe", t.File("system\\msiexec.exe")));
        t.env.msiexecPath = t.File("system\\msiexec.exe");
        t.env.dotNetSigners = "Corvalin";
        // Child processes inherit this process's environment, which is how a recorder started by
        // the code under test learns where to write. Passing nullptr on the next line removes a
        // sleep time left in the environment.
        SetEnvironmentVariableA("HALVANE_RECORDER_LOG", t.File("recorded.txt"));
        SetEnvironmentVariableA("HALVANE_RECORDER_SLEEP", nullptr);
        ASSERT_TRUE(files.Start(testsupport::ToolPath("downloadserver.exe"), "--root \"" + t.File("srv").str() + "\""));
        // The .msi names are given to executable fixtures: what these tests depend on is the
        // file's signature, not its format.
        Put("Driver.msi", "signed.exe");
        Put("Tampered.msi", "tampered.exe");
        Put("App.msi", "signed.exe");
        Put("dotnetfx.exe", "signed.exe");
        Put("unsigned-dotnetfx.exe", "unsigned.exe");
    }
    void TearDown() override
    {
        // The object was given the host, the state and the log, so it is released while they still
        // exist.
        updates.reset();
        // A zupd.exe a test started sleeps on after it; the next test's "already running" check must not see it.
        for (int i = 0; i < 200 && platform::FindProcessByName(L"zupd.exe"); ++i) Sleep(50);
        // The environment and the version override belong to the whole process and would otherwise
        // carry over into the next test.
        SetEnvironmentVariableA("HALVANE_RECORDER_LOG", nullptr);
        SetEnvironmentVariableA("HALVANE_RECORDER_SLEEP", nullptr);
        platform::SetOsVersionOverride(0, 0);
    }
    void Put(const char* name, const char* fixture)
    {
        // A failed ASSERT leaves just this helper, not the calling test, which then runs on with
        // the file missing. The same holds for the other void helpers here.
        ASSERT_TRUE(CopyFileA(SignedFixture(fixture), t.File("srv") + "\\" + name, FALSE)) << fixture;
    }
    // Scripts the answers to the two requests: opcode 05 is answered by 55 with the driver's
    // address, 08 by 56 with the program's. An empty path gives an empty address, which means no
    // update: ServeSrp("/files/Driver.msi", "") yields "DeviceDriverVersion_URL=<address>;v=9" and
    // "ConsumerClienturl=;v=9".
    void ServeSrp(const std::string& driverPath, const std::string& programPath)
    {
        auto op = [&](const char* opcode, const char* reply, const char* urlName, const std::string& path) {
            std::string url = path.empty() ? "" : files.Url(path.c_str());
            return std::string("[") + opcode + "]\nfungrp=04\nopcode=" + reply +
                   "\nstatus=00\nmessage=05\nparams=" + urlName + "=" + url + ";v=9\n";
        };
        t.Write("script.ini", op("05", "55", "DeviceDriverVersion_URL", driverPath) +
                                  op("08", "56", "ConsumerClienturl", programPath));
        // A test may call this more than once, so the previous peer is stopped before one is
        // started with the new script.
        soap.Stop();
        ASSERT_TRUE(
            soap.Start(testsupport::ToolPath("srppeer.exe"), "--script \"" + t.File("script.ini").str() + "\""));
        // Pointing the connection test at the same peer makes the network count as present. A test
        // that wants it absent has to override this address after calling ServeSrp.
        t.env.connectionTestUrl = soap.Url("/RtVersion.ini").c_str();
        t.SetString(t.env.tray.productKey, "EndPointURL", soap.Url("/srp").c_str());
    }
    CMainDialogUpdates& Make()
    {
        // On a repeated call the new object is constructed before the assignment destroys the old
        // one, so for a moment both exist on the same host and state.
        updates = std::make_unique<CMainDialogUpdates>(host, state, &t.log, t.env);
        updates->CreateSrpClient("3.2.1");
        updates->CreateUpdateManager();
        return *updates;
    }
    // What the dialog's message map does with the workers' messages.
    void Dispatch()
    {
        // The workers' messages reach the handlers when a test calls this, not on arrival. That
        // lets a test look at the time between a pass ending and the dialog handling it. Posts
        // with other ids are dropped.
        for (const RecordingHost::Posted& p : host.TakePosted()) {
            if (p.id == UpdateMessages().finishCheckForUpdates)
                updates->OnFinishCheckForUpdates(p.wParam, p.lParam);
            else if (p.id == UpdateMessages().finishCheckDevice)
                updates->OnFinishCheckDevice(p.wParam, p.lParam);
        }
    }
    // One update check as the dialog runs it, handled to its end.
    void RunCheck(BOOL userRequest)
    {
        // The dialog normally sets these before a check. Without updateRunning the wait below
        // would be over at once, since it ends when the flag is cleared.
        state.updateRunning = TRUE;
        state.userRequest = userRequest;
        ASSERT_TRUE(updates->StartSrpUpdateCheck());
        // Messages are pumped on this thread while the worker runs, and Dispatch is called from
        // the condition, so prompts and installer launches happen here too. The flag is cleared in
        // the course of handling the worker's final message.
        ASSERT_TRUE(testsupport::PumpUntil(
            [&] {
                Dispatch();
                return !state.updateRunning;
            },
            60000));
    }
    std::vector<UINT> BalloonTexts() const
    {
        // Turns balloon texts back into string ids, in the order shown. A text outside this list,
        // such as the composed reminder, is left out, so tests that care about those look at
        // host.balloons directly.
        std::vector<UINT> ids;
        for (const RecordingHost::Balloon& b : host.balloons)
            for (UINT id : {5u, 6u, 7u, 8u, 9u, 26u, 27u})
                if (b.text == updatetest::EnglishText(id)) ids.push_back(id);
        return ids;
    }
    std::string Recorded() const { return t.Read("recorded.txt"); }
    DWORD Option(GeneralOption option)
    {
        // Starts at 0, so an expected 0 is also met by an option that GetOption does not set.
        DWORD v = 0;
        CConfigXmlHelper(nullptr, t.env.tray).GetOption(option, v);
        return v;
    }
    bool WaitRecorded(const char* text)
    {
        // A started program writes its line in its own time, so the text has to be polled for.
        return testsupport::PumpUntil([&] { return Recorded().find(text) != std::string::npos; },
                                      testsupport::kEventBoundMs);
    }

    // Members are destroyed in reverse order, so the object under test goes first, then the two
    // peers, and the environment with its folder last.
    UpdateTestEnv t;
    RecordingHost host;
    UpdateCheckState state;
    PeerProcess files;
    PeerProcess soap;
    std::unique_ptr<CMainDialogUpdates> updates;
};

TEST_F(Updates, ADownloadedDriverIsVerifiedAndRunByMsiexecAfterTheUserSaysOk)
{
    ServeSrp("/files/Driver.msi", "");
    Make();
    // Stored as 1 beforehand, so the 0 expected at the end shows that handling the update really
    // cleared it.
    CConfigXmlHelper(nullptr, t.env.tray).SetOption(GeneralOption::NeedUpdate, 1);
    // No answer is queued for the prompt, and the host then lets the installation go ahead.
    RunCheck(TRUE);
    ASSERT_EQ(host.messageBoxes.size(), 1u);
    EXPECT_EQ(host.messageBoxes[0], updatetest::EnglishText(4));
    ASSERT_TRUE(WaitRecorded("msiexec.exe|"));
    CString root = DownloadRoot(t.env);
    std::string line = Recorded();
    // The name of the run folder varies, so the command line is checked in two pieces: "<msiexec>"
    // /i "<root>\run- at the front and \Driver.msi" at the end. The newline after the closing
    // quote shows that no further argument follows.
    std::string expected = "\"" + t.env.msiexecPath.str() + "\" /i \"" + root.str() + "\\run-";
    EXPECT_NE(line.find(expected), std::string::npos) << line;
    EXPECT_NE(line.find("\\Driver.msi\"\n"), std::string::npos) << line;
    EXPECT_NE(root.Find(' '), -1);                    // the path has a blank and still reaches msiexec whole
    EXPECT_EQ(BalloonTexts(), std::vector<UINT>{9});  // "Downloading Update ...", then the prompt
    EXPECT_TRUE(t.Logged("[AUTO UPDATE] To Install Corva Driver"));
    EXPECT_TRUE(t.Logged("[AUTO UPDATE] Installing Driver"));
    EXPECT_EQ(Option(GeneralOption::NeedUpdate), 0u);
    EXPECT_FALSE(state.userRequest);
}

TEST_F(Updates, ASignerNameStoredInAnotherCaseStillLetsTheMakersInstallerRun)
{
    // The override differs from the signer's name in case alone. It has to be loaded before Make,
    // which hands the environment to the new object.
    ASSERT_TRUE(t.Write("Halvane.ini", "[Update]\r\nAcceptedSigner=corvalin\r\n"));
    t.env.LoadOverrides();
    // Checks that the name is kept as written, so it is the later comparison that must ignore
    // case, not the loading.
    ASSERT_EQ(t.env.acceptedSigners, "corvalin");
    ServeSrp("/files/Driver.msi", "");
    Make();
    RunCheck(TRUE);
    ASSERT_TRUE(WaitRecorded("msiexec.exe|")) << t.Log();
    EXPECT_NE(Recorded().find("\\Driver.msi\"\n"), std::string::npos) << Recorded();
    EXPECT_FALSE(t.Logged("Refused to install")) << t.Log();
}

TEST_F(Updates, AnInstallerWithoutAValidSignatureIsRefusedAndCancelStartsNothing)
{
    ServeSrp("/files/Tampered.msi", "");
    Make();
    RunCheck(FALSE);
    EXPECT_TRUE(t.Logged("[AUTO UPDATE] Refused to install "));
    EXPECT_TRUE(t.Logged("no valid signature"));

    ServeSrp("", "/files/App.msi");
    Make();  // the client reads the service's address when it is made
    // The queued answer is used by the next prompt, so it is added just before the check that will
    // ask.
    host.answers.push_back(IDCANCEL);
    RunCheck(FALSE);
    EXPECT_TRUE(t.Logged("[AUTO UPDATE] To Install AP"));
    EXPECT_TRUE(t.Logged("[AUTO UPDATE] User cancelled installing AP"));
    // That nothing was started can be judged only after a launched program would have had time to
    // write. The check after it covers the refused installer as well as the cancelled one.
    testsupport::PumpFor(500);
    EXPECT_EQ(Recorded().find("msiexec.exe|"), std::string::npos);
}

TEST_F(Updates, ResultsWithoutAnInstallerShowBalloonsOnlyWhenTheUserAsked)
{
    // needUpdate stays 1 when the check could not be completed, whether for lack of a network or a
    // failed download, and becomes 0 when the server has nothing new. In the row {9, 8} the
    // download is announced first and its failure reported after it.
    const struct {
        const char* name;
        bool network;
        std::string driver;
        BOOL user;
        std::vector<UINT> balloons;
        DWORD needUpdate;
        const char* logged;
    } cases[] = {
        {"no network, asked", false, "/files/Driver.msi", TRUE, {7}, 1, "Network is disconnected"},
        {"no network, by timer", false, "/files/Driver.msi", FALSE, {}, 1, "Network is disconnected"},
        {"nothing new, asked", true, "", TRUE, {6}, 0, "No update from the server"},
        {"download failed, asked", true, "/status/404/Driver.msi", TRUE, {9, 8}, 1, "Downloading update failed"},
        {"download failed, by timer", true, "/status/404/Driver.msi", FALSE, {}, 1, "Downloading update failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServeSrp(c.driver, "");
        // Has to follow ServeSrp, which sets this address to the working peer.
        if (!c.network) t.env.connectionTestUrl = "http://127.0.0.1:1/RtVersion.ini";
        Make();
        host.balloons.clear();
        // Stores the opposite of the expected value, so a check that writes nothing fails: a row
        // expecting 1 starts from 0.
        CConfigXmlHelper(nullptr, t.env.tray).SetOption(GeneralOption::NeedUpdate, 1 - c.needUpdate);
        RunCheck(c.user);
        EXPECT_EQ(BalloonTexts(), c.balloons);
        EXPECT_EQ(Option(GeneralOption::NeedUpdate), c.needUpdate);
        EXPECT_EQ(state.needUpdate, c.needUpdate);
        EXPECT_TRUE(t.Logged(c.logged));
        EXPECT_TRUE(host.messageBoxes.empty());
    }
}

TEST_F(Updates, AResultMessageThatIsNotOursChangesNothing)
{
    Make();
    state.updateRunning = TRUE;
    // 0x1234 is not a result that a worker handed over, so the handlers must turn it down without
    // using it as a pointer. The running flag staying TRUE shows that neither message was taken
    // for the end of a check.
    PostMessageA(host.OwnerWindow(), UpdateMessages().finishCheckForUpdates, UPDATE_PROGRAM_READY, 0x1234);
    PostMessageA(host.OwnerWindow(), UpdateMessages().finishCheckDevice, DEVICE_CHECK_PASS_ENDED, 0x1234);
    testsupport::PumpFor(200);
    Dispatch();
    EXPECT_TRUE(state.updateRunning);
    EXPECT_TRUE(host.messageBoxes.empty());
    EXPECT_EQ(host.checkTimesWritten, 0);
}

TEST_F(Updates, CheckForUpdatesCommand)
{
    Make();
    // The conditions are tried one after another, each cleared before the next: the running app,
    // both checks switched off, a check already under way, and at last a start.
    host.corvaAppRunning = true;
    updates->OnCheckForUpdates();
    EXPECT_EQ(BalloonTexts(), std::vector<UINT>{6});
    EXPECT_TRUE(t.Logged("Corva app running, not processing update"));

    host.corvaAppRunning = false;
    host.balloons.clear();
    state.driverCheck = state.apCheck = FALSE;
    updates->OnCheckForUpdates();
    EXPECT_EQ(BalloonTexts(), (std::vector<UINT>{5, 6}));
    EXPECT_TRUE(t.Logged("[AUTO UPDATE] AutoUpdate disabled, not running"));

    // One of the two checks being on is enough to get past the disabled case.
    state.driverCheck = TRUE;
    state.updateRunning = TRUE;
    updates->OnCheckForUpdates();
    EXPECT_TRUE(t.Logged("AutoUpdate is processing, we do not need to run it again"));
    // The count is still 0 here, so none of the three refused calls started a check.
    EXPECT_EQ(host.updateChecksStarted, 0);

    state.updateRunning = FALSE;
    updates->OnCheckForUpdates();
    EXPECT_EQ(host.updateChecksStarted, 1);
    // This flag is what lets the outcome appear as balloons later, unlike a check begun by the
    // timer. Timer 1 is stopped because the check is starting now.
    EXPECT_TRUE(state.userRequest);
    EXPECT_EQ(host.killedTimers, std::vector<UINT>{1});
}

// Nothing is shown for an unregistered device. With reminders off the value is 2; with them on it
// is 4, plus 1 if new software is waiting. New software alone does not add the 1: the second row
// has it and still gives 2. The tray icon appears for 5 when no phone is attached.
TEST_F(Updates, UpdateMenuBitsFollowTheManagersFlags)
{
    Make();
    CKzumServiceDlg& k = *updates->Kzum();
    const struct {
        DWORD registered, remind, newSoftware;
        bool phone;
        DWORD bits;
        bool icon;
    } cases[] = {
        {0, 1, 1, false, 0, false}, {1, 0, 1, false, 2, false}, {1, 1, 0, false, 4, false},
        {1, 1, 1, true, 5, false},  {1, 1, 1, false, 5, true},
    };
    for (const auto& c : cases) {
        k.SetFlag(KZUM_FLAG_DEVICE_REGISTERED, c.registered);
        k.SetFlag(KZUM_FLAG_REMIND, c.remind);
        k.SetFlag(KZUM_FLAG_HAVE_NEW_SW, c.newSoftware);
        host.phoneAttached = c.phone;
        // Tooltips are cleared for each row because the whole list is compared, while menuBits
        // keeps growing and just its last entry is read.
        host.tooltips.clear();
        updates->RefreshKzumMenu();
        EXPECT_EQ(host.menuBits.back(), c.bits);
        EXPECT_EQ(host.tooltips, c.icon ? std::vector<UINT>{28} : std::vector<UINT>{});
    }
}

TEST_F(Updates, APassWithPendingButNoDueRemindersShowsNoBalloonAndKeepsUpdateNow)
{
    t.SetDotNetInstalled(true);
    CDeviceListFile store(TRUE, t.Folder());
    // The "1" marks an update as pending and the last date is when its reminder falls due. Offsets
    // 4 and 5 lie ahead, so both devices count as having new software though neither may raise a
    // balloon yet.
    store.AddRecord(updatetest::TestDevice("a", updatetest::LocalDate(-3), "1", updatetest::LocalDate(4)));
    store.AddRecord(updatetest::TestDevice("b", updatetest::LocalDate(-3), "1", updatetest::LocalDate(5)));
    Make();
    CKzumServiceDlg& k = *updates->Kzum();
    k.SetFlag(KZUM_FLAG_DEVICE_REGISTERED, 1);
    ASSERT_TRUE(k.BeginCheckThread());
    // The pass runs on a worker and announces its end with a message. The options and the menu are
    // examined after Dispatch has handled it.
    ASSERT_TRUE(host.PumpUntilPosted(UpdateMessages().finishCheckDevice, 1, testsupport::kEventBoundMs));
    Dispatch();
    EXPECT_TRUE(host.balloons.empty());
    EXPECT_EQ(Option(GeneralOption::KzumHaveNewSW), 1u);
    EXPECT_EQ(host.menuBits.back(), 5u);
    EXPECT_EQ(host.checkTimesWritten, 1);
    EXPECT_FALSE(k.IsCheckRunning());
    EXPECT_TRUE(t.Logged("[KZUM] 2 devices in the <All remind list>"));
}

TEST_F(Updates, TheReminderBalloonAndItsClick)
{
    t.SetDotNetInstalled(true);
    // Here the reminder date has passed, which makes the balloon due.
    CDeviceListFile(TRUE, t.Folder())
        .AddRecord(updatetest::TestDevice("a", updatetest::LocalDate(-3), "1", updatetest::LocalDate(-1)));
    Make();
    CKzumServiceDlg& k = *updates->Kzum();
    k.SetFlag(KZUM_FLAG_DEVICE_REGISTERED, 1);
    EXPECT_FALSE(updates->OnTrayBalloonClicked());  // no reminder shown yet
    ASSERT_TRUE(k.BeginCheckThread());
    ASSERT_TRUE(host.PumpUntilPosted(UpdateMessages().finishCheckDevice, 1, testsupport::kEventBoundMs));
    Dispatch();
    ASSERT_EQ(host.balloons.size(), 1u);
    EXPECT_EQ(host.balloons[0].text,
              "There is a phone software update available for:\r\n\r\nModel-a\r\n\r\n"
              "Click here for more information.");
    EXPECT_EQ(host.balloons[0].seconds, 30u);
    EXPECT_EQ(host.balloons[0].title, 13u);
    EXPECT_EQ(host.tooltips, (std::vector<UINT>{28, 28}));  // no phone: the icon shows for the balloon
    // The first click uses up the reminder, so the second finds none and returns FALSE.
    EXPECT_TRUE(updates->OnTrayBalloonClicked());
    EXPECT_FALSE(updates->OnTrayBalloonClicked());
    MSG m;
    // The click posts a message for the dialog instead of opening it directly. Removing that
    // message lets the second look prove that no other was posted.
    EXPECT_TRUE(PeekMessageA(&m, host.OwnerWindow(), WM_KZUM_SHOW_UPDATE_DLG, WM_KZUM_SHOW_UPDATE_DLG, PM_REMOVE));
    EXPECT_FALSE(PeekMessageA(&m, host.OwnerWindow(), WM_KZUM_SHOW_UPDATE_DLG, WM_KZUM_SHOW_UPDATE_DLG,
                              PM_REMOVE));  // one click, one dialog
}

TEST_F(Updates, RemindersOnAndOff)
{
    t.SetDotNetInstalled(true);
    CDeviceListFile(TRUE, t.Folder()).AddRecord(updatetest::TestDevice("a", updatetest::LocalDate(-3)));
    Make();
    // A pass whose end the dialog has not handled yet still counts as running.
    ASSERT_TRUE(updates->Kzum()->BeginCheckThread());
    ASSERT_TRUE(host.PumpUntilPosted(UpdateMessages().finishCheckDevice, 1, testsupport::kEventBoundMs));
    // Dispatch is deliberately not called before this, so the finished pass is still unhandled
    // when reminders are switched on.
    updates->OnEnableRemind();
    EXPECT_EQ(Option(GeneralOption::KzumRemindFlag), 1u);
    ASSERT_EQ(host.timers.size(), 1u);
    EXPECT_EQ(host.timers[0].id, 3u);
    // 24 * 60 * 60 * 1000 ms, one day.
    EXPECT_EQ(host.timers[0].periodMs, 86400000u);
    // Gives a wrongly started second pass time to reach the log before the lines are counted.
    testsupport::PumpFor(300);
    EXPECT_EQ(t.LoggedCount("Start check thread:"), 1);  // a pass runs already: no second one
    EXPECT_FALSE(t.Logged("Start check thread fails"));  // nor an attempt at one
    updates->OnDisableRemind();
    EXPECT_EQ(Option(GeneralOption::KzumRemindFlag), 0u);
    EXPECT_TRUE(t.Logged("[KZUM] User clicks on <Disable Remind>."));
}

// Tests that call InstallZupd find the application present; those that do not see it as missing.
class ZupdUpdates : public Updates {
protected:
    void InstallZupd()
    {
        CreateDirectoryA(t.File("Zupd dir"), nullptr);
        ASSERT_TRUE(updatetest::CopyTool("launchrecorder.exe", t.File("Zupd dir\\zupd.exe")));
        // The application is looked for in the folder named by this value. The blank in the
        // folder's name makes the quotes in the expected command lines matter.
        t.SetString(t.env.zupdKey, "LogFilePath", t.File("Zupd dir"));
    }
};

TEST_F(ZupdUpdates, UpdateNowStartsTheSoftwareUpdateApplicationWithAp)
{
    // "0" means that no update is pending for this device, so the first command has nothing to
    // start.
    CDeviceListFile(TRUE, t.Folder()).AddRecord(updatetest::TestDevice("a", updatetest::LocalDate(-3), "0", ""));
    InstallZupd();
    Make();
    updates->OnUpdateSWNow();  // nothing pending
    EXPECT_EQ(BalloonTexts(), std::vector<UINT>{26});
    EXPECT_EQ(Option(GeneralOption::KzumHaveNewSW), 0u);

    CDeviceListFile(TRUE, t.Folder()).AddRecord(updatetest::TestDevice("b", updatetest::LocalDate(-3), "1", ""));
    // Must be set before the launch, as a child gets its copy of the environment when it is
    // created. The 3 seconds serve twice: a caller that waited for the program would miss the
    // 2-second limit, and the program is still running for the second click.
    SetEnvironmentVariableA("HALVANE_RECORDER_SLEEP", "3000");
    ULONGLONG start = GetTickCount64();
    updates->OnUpdateSWNow();
    EXPECT_LT(GetTickCount64() - start, 2000u);  // not waited for on this thread
    ASSERT_TRUE(WaitRecorded("zupd.exe|"));
    EXPECT_NE(Recorded().find("\"" + t.File("Zupd dir\\zupd.exe").str() + "\" /AP\n"), std::string::npos) << Recorded();
    // The flag makes the tray menu read the device list again later, since the started application
    // may change it.
    EXPECT_TRUE(updates->Kzum()->NeedCheckFile());

    host.balloons.clear();
    updates->OnUpdateSWNow();  // still running
    EXPECT_EQ(BalloonTexts(), std::vector<UINT>{27});
    EXPECT_EQ(t.LoggedCount("launch zupd<"), 1);
}

// The application already running is not started again: the installed one, by its file, whoever
// started it. A program of its name elsewhere (any user's, any program's) is not it: the installed one
// is started all the same.
TEST_F(ZupdUpdates, OnlyTheInstalledApplicationCountsAsRunning)
{
    CDeviceListFile(TRUE, t.Folder()).AddRecord(updatetest::TestDevice("b", updatetest::LocalDate(-3), "1", ""));
    InstallZupd();
    CreateDirectoryA(t.File("elsewhere"), nullptr);
    ASSERT_TRUE(updatetest::CopyTool("launchrecorder.exe", t.File("elsewhere\\zupd.exe")));
    const std::string installed = "\"" + t.File("Zupd dir\\zupd.exe").str() + "\" /AP\n";
    // The first row expects no launch and the second expects one. The log is not emptied between
    // them, so the count of 1 holds only in this order.
    const struct {
        const char* what;
        std::string program;
        bool started;
    } cases[] = {
        {"the installed one, started by hand", t.File("Zupd dir\\zupd.exe").str(), false},
        {"one of its name elsewhere", t.File("elsewhere\\zupd.exe").str(), true},
    };
    Make();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the earlier row's lines, which would satisfy the waits below too soon.
        DeleteFileA(t.File("recorded.txt"));
        host.balloons.clear();
        SetEnvironmentVariableA("HALVANE_RECORDER_SLEEP", "30000");
        STARTUPINFOA startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION byHand{};
        // CreateProcess takes the command line through a non-const pointer, so it is kept in a
        // string of its own. It carries no /AP, which tells this process's recorded line from that
        // of one started by the update command.
        std::string commandLine = "\"" + c.program + "\"";
        ASSERT_TRUE(CreateProcessA(c.program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &byHand));
        UniqueHandle process(byHand.hProcess);
        UniqueHandle thread(byHand.hThread);
        // The hand-started program already has its copy of the 30 seconds; an instance started by
        // the command should not linger.
        SetEnvironmentVariableA("HALVANE_RECORDER_SLEEP", nullptr);
        // The recorded line proves that the program is up before the command looks for a running
        // one.
        ASSERT_TRUE(WaitRecorded("zupd.exe|"));
        updates->OnUpdateSWNow();
        if (c.started) {
            EXPECT_TRUE(WaitRecorded(installed.c_str())) << Recorded();
            EXPECT_TRUE(BalloonTexts().empty());
        } else {
            EXPECT_EQ(BalloonTexts(), std::vector<UINT>{27});
        }
        EXPECT_EQ(t.LoggedCount("launch zupd<"), c.started ? 1 : 0);
        // Ended and waited for, so that the next row does not find it still running.
        TerminateProcess(process.get(), 0);
        WaitForSingleObject(process.get(), 5000);
    }
}

TEST_F(ZupdUpdates, MissingApplicationIsOfferedAndCancelled)
{
    CDeviceListFile(TRUE, t.Folder()).AddRecord(updatetest::TestDevice("b", updatetest::LocalDate(-3), "1", ""));
    Make();
    // Declining the offer must leave the check-file flag off, because no update was started.
    host.answers.push_back(IDCANCEL);
    updates->OnUpdateSWNow();
    ASSERT_EQ(host.messageBoxes.size(), 1u);
    EXPECT_EQ(host.messageBoxes[0],
              "Zupd application has not been installed. Would you like to download and install it?");
    EXPECT_TRUE(t.Logged("[KZUM] User cancelled installing Zupd"));
    EXPECT_FALSE(updates->Kzum()->NeedCheckFile());
}

TEST_F(ZupdUpdates, ZupdDownloadAddressComesFromTheTableUnlessItIsEmpty)
{
    Make();
    CKzumServiceDlg& k = *updates->Kzum();
    // No routing table has been written yet, so the built-in address is used.
    EXPECT_EQ(k.GetZupdDownloadUrl(), t.env.tray.builtInZupdDownloadUrl);
    // 17 + 400 + 18 = 435 characters, well past MAX_PATH, so an address cut to a path-sized buffer
    // would not compare equal.
    std::string longUrl = "http://127.0.0.1/" + std::string(400, 'z') + "/Corvalin_Zupd.exe";
    const struct {
        std::string node;
        std::string url;
    } cases[] = {
        {"<ZUPD_DOWNLOAD_URL></ZUPD_DOWNLOAD_URL>", t.env.tray.builtInZupdDownloadUrl.str()},
        {"", t.env.tray.builtInZupdDownloadUrl.str()},
        {"<ZUPD_DOWNLOAD_URL>file:///c:/x.exe</ZUPD_DOWNLOAD_URL>", t.env.tray.builtInZupdDownloadUrl.str()},
        {"<ZUPD_DOWNLOAD_URL>" + longUrl + "</ZUPD_DOWNLOAD_URL>", longUrl},
    };
    // The same object is asked after each rewrite of the table, so the address must be read
    // afresh, not remembered. An empty node, a missing node and a file: address fall back to the
    // built-in one.
    for (const auto& c : cases) {
        t.Write("RoutingTable.xml", "<CONFIG><SETTING>" + c.node + "</SETTING></CONFIG>");
        EXPECT_EQ(k.GetZupdDownloadUrl().str(), c.url) << c.node;
    }
}

TEST_F(ZupdUpdates, TheUpdateAvailableDialogNamesThePhonesAndStartsTheUpdate)
{
    t.SetDotNetInstalled(true);
    CDeviceListFile(TRUE, t.Folder())
        .AddRecord(updatetest::TestDevice("a", updatetest::LocalDate(-3), "1", updatetest::LocalDate(-1)));
    InstallZupd();
    Make();
    ASSERT_TRUE(updates->Kzum()->BeginCheckThread());
    ASSERT_TRUE(host.PumpUntilPosted(UpdateMessages().finishCheckDevice, 1, testsupport::kEventBoundMs));
    Dispatch();
    // Shown twice, first closed with Cancel and then with OK, so the launch count at the end tells
    // the two buttons apart.
    for (int button : {IDCANCEL, IDOK}) {
        std::string shown;
        // OnShowUpdateDialog does not return until the dialog closes, so another thread has to
        // read the text and press the button. It looks for the window for up to 200 * 50 ms, which
        // is 10 seconds.
        std::thread user([&] {
            // The window exists before its initialisation fills the text: wait until it is shown.
            HWND dialog = nullptr;
            for (int i = 0; i < 200 && !(dialog && IsWindowVisible(dialog)); ++i, Sleep(50))
                dialog = FindWindowA(nullptr, "Corvalin Kzum");
            if (!dialog) return;
            char text[512] = {};
            GetDlgItemTextA(dialog, 1024, text, sizeof(text));
            shown = text;
            // Has the effect of a click on the button. Posting lets this thread finish without
            // waiting for the dialog to handle it.
            PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
        });
        EXPECT_EQ(updates->OnShowUpdateDialog(), 1);
        // The other thread writes shown, so it must have ended before the text is read.
        user.join();
        EXPECT_EQ(shown, "\r\nModel-a");
    }
    ASSERT_TRUE(WaitRecorded("zupd.exe|"));
    EXPECT_EQ(t.LoggedCount("launch zupd<"), 1);  // only "Update Now" started it
}

TEST_F(Updates, TheDotNetInstallerIsDownloadedVerifiedAndOpened)
{
    // In the first two rows the address for the other system leads to a 404, so choosing the wrong
    // one fails. The unsigned row downloads well and is stopped at the signature.
    const struct {
        const char* name;
        bool w2k;
        const char* xpUrl;
        const char* w2kUrl;
        int answer;
        bool started;
        const char* logged;
    } cases[] = {
        {"XP and later", false, "/files/dotnetfx.exe", "/status/404/x", IDOK, true, "Installing .NET framework "},
        {"Windows 2000", true, "/status/404/x", "/files/dotnetfx.exe", IDOK, true, "Installing .NET framework "},
        {"unsigned", false, "/files/unsigned-dotnetfx.exe", "", IDOK, false, "Refused to run "},
        {"not found", false, "/status/404/x", "", IDOK, false, "[KZUM] Download version file failed!"},
        {"cancelled", false, "/files/dotnetfx.exe", "", IDCANCEL, false,
         "[AUTO UPDATE] User cancelled installing .NET framework"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileA(t.File("recorded.txt"));
        // Emptied for each row, as the first two expect the same line and the earlier one would
        // otherwise satisfy the later.
        t.Write("HalvaneLog.txt", "");
        // 5.0 is Windows 2000, which has its own address in the table; 6.1 takes the general one.
        platform::SetOsVersionOverride(c.w2k ? 5 : 6, c.w2k ? 0 : 1);
        t.Write("RoutingTable.xml", "<CONFIG><SETTING><DOTNET_FRAMEWORK_URL>" + files.Url(c.xpUrl) +
                                        "</DOTNET_FRAMEWORK_URL><DOTNET_FRAMEWORK_W2K_URL>" + files.Url(c.w2kUrl) +
                                        "</DOTNET_FRAMEWORK_W2K_URL></SETTING></CONFIG>");
        Make();
        host.answers.push_back(c.answer);
        updates->RunDotNetInstallation();
        EXPECT_TRUE(t.Logged(c.logged)) << t.Log();
        if (c.started) {
            // The recorded name is that of the downloaded file itself: this installer is opened
            // directly, not passed to msiexec.
            EXPECT_TRUE(WaitRecorded("dotnetfx.exe|"));
        } else {
            // Allows time for an unwanted launch to leave a line before the record is required to
            // be empty.
            testsupport::PumpFor(300);
            EXPECT_EQ(Recorded(), "");
        }
    }
    t.SetDotNetInstalled(true);
    host.messageBoxes.clear();
    updates->RunDotNetInstallation();  // installed: nothing to ask
    EXPECT_TRUE(host.messageBoxes.empty());
}

TEST_F(Updates, TheTrayMenuReloadsTheListWhileAnUpdateWasStarted)
{
    CDeviceListFile(TRUE, t.Folder()).AddRecord(updatetest::TestDevice("a", updatetest::LocalDate(-3), "1", ""));
    Make();
    CKzumServiceDlg& k = *updates->Kzum();
    updates->OnTrayMenuOpening();  // the flag is off: nothing read
    EXPECT_FALSE(t.Logged("keep the menu"));
    // Turns on the flag that starting the application would set, without starting it.
    k.SetNeedCheckFile(TRUE);
    updates->OnTrayMenuOpening();
    EXPECT_TRUE(t.Logged("[KZUM] keep the menu <update sw now...>. "));
    EXPECT_EQ(Option(GeneralOption::KzumDeviceRegistered), 1u);
    EXPECT_EQ(Option(GeneralOption::KzumHaveNewSW), 1u);
    // The record still says "1", so the flag stays on and the next opening of the menu reads the
    // list again.
    EXPECT_TRUE(k.NeedCheckFile());

    // The device is rewritten as having nothing pending, as after a finished update. The next
    // opening must then drop the entry and stop rereading the list.
    RegisteredDevice done = updatetest::TestDevice("a", updatetest::LocalDate(-3), "0", "");
    CDeviceListFile(TRUE, t.Folder()).UpdateRecord("a", done);
    updates->OnTrayMenuOpening();
    EXPECT_TRUE(t.Logged("delete the menu <update sw now...>. and reset the flag m_bNeedCheckFile"));
    EXPECT_FALSE(k.NeedCheckFile());
    // 4 is the value for a registered device with reminders on and no new software.
    EXPECT_EQ(host.menuBits.back(), 4u);
}

}  // namespace
