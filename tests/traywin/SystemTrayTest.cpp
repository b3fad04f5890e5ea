// CSystemTray against a stand-in for the shell (one that is not up yet, or refuses), and message boxes
// whose buttons read in the program's language.
#include "platform/afx/AfxWin.h"
#include "tests/support/TestSupport.h"
#include "tray/MessageBoxLabels.h"
#include "tray/NotifyIconApi.h"
#include "tray/SystemTray.h"
#include "tray/TrayMessages.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// Notification-icon calls made by CSystemTray are diverted to a recording function, so the tests
// assert on which message, flags and texts were sent, and how often. The fixture clears that
// record, installs the diversion and limits the retries before each test; its destructor removes
// the diversion. The message-box test works the other way round: the call that opens the box
// blocks, so a thread timer set beforehand finds the box from inside its modal loop, copies its
// button texts and cancels it.
struct ShellCall {
    DWORD message;
    UINT flags;
    std::string tip;
    std::string info;
    std::string title;
};

// The shell: answers the first `failures` adds with `error`, then accepts everything.
struct StandInShell {
    // Static because the override is a plain function pointer that carries no object. Trays in
    // this process share these, so a test has to reset them.
    static std::vector<ShellCall> calls;
    static int failures;
    static DWORD error;
    static BOOL WINAPI Notify(DWORD message, PNOTIFYICONDATAA data)
    {
        // Texts are copied because data belongs to the caller and may change after the call.
        // Recording comes before the answer, so refused adds are counted too.
        calls.push_back({message, data->uFlags, data->szTip, data->szInfo, data->szInfoTitle});
        // Each refusal uses one failure up: with failures = 2, adds one and two return FALSE and
        // the third is accepted. Other messages are not refused.
        if (message == NIM_ADD && failures > 0) {
            --failures;
            SetLastError(error);
            return FALSE;
        }
        return TRUE;
    }
};
std::vector<ShellCall> StandInShell::calls;
int StandInShell::failures = 0;
DWORD StandInShell::error = 0;

class SystemTray : public ::testing::Test {
protected:
    SystemTray()
    {
        StandInShell::calls.clear();
        // error needs no reset, as it is read only while failures is above 0.
        StandInShell::failures = 0;
        tray::SetNotifyIconOverride(&StandInShell::Notify);
        tray.SetAddRetry({3, 1});
    }
    // The body runs before the member tray is destroyed, so nothing tray does in its own
    // destructor is recorded.
    ~SystemTray() override { tray::SetNotifyIconOverride(nullptr); }
    // 129 is the icon's id; OnTrayNotification is later called with it and with 130 to tell this
    // icon from another.
    BOOL Create() { return tray.Create(nullptr, WM_USER + 10, "Halvane", LoadIconA(nullptr, IDI_INFORMATION), 129); }
    int Count(DWORD message) const
    {
        int n = 0;
        for (const ShellCall& c : StandInShell::calls) n += c.message == message;
        return n;
    }

    CSystemTray tray;
};

TEST_F(SystemTray, AddWaitsBoundedForAShellThatIsNotUpYet)
{
    // adds counts attempts, refused ones included. Two timeouts take a third add to succeed. With
    // 9 refusals the limit of three ends the waiting, yet Create still reports TRUE. Access denied
    // is not waited for: one add, and Create fails.
    const struct {
        int failures;
        DWORD error;
        BOOL created;
        int adds;
    } cases[] = {
        {0, 0, TRUE, 1},
        {2, ERROR_TIMEOUT, TRUE, 3},
        {2, ERROR_FILE_NOT_FOUND, TRUE, 3},
        {9, ERROR_TIMEOUT, TRUE, 3},  // gives up waiting, goes on; the shell's restart message adds it
        {1, ERROR_ACCESS_DENIED, FALSE, 1},
    };
    for (const auto& c : cases) {
        // Each row needs a tray that was not created before. The list and failures are set anew as
        // well, since the row with 9 refusals leaves 6 unused.
        CSystemTray fresh;
        fresh.SetAddRetry({3, 1});
        StandInShell::calls.clear();
        StandInShell::failures = c.failures;
        StandInShell::error = c.error;
        EXPECT_EQ(fresh.Create(nullptr, WM_USER + 10, "Halvane", LoadIconA(nullptr, IDI_INFORMATION), 129), c.created)
            << c.failures << " " << c.error;
        EXPECT_EQ(Count(NIM_ADD), c.adds) << c.failures << " " << c.error;
    }
}

TEST_F(SystemTray, ShellRestartAddsTheShownIconAgain)
{
    ASSERT_TRUE(Create());
    // Sent, not posted, so the window has handled the message before the count is read.
    SendMessageA(tray.m_hWnd, TrayMessages().taskbarCreated, 0, 0);
    EXPECT_EQ(Count(NIM_ADD), 2);
    tray.HideIcon();
    SendMessageA(tray.m_hWnd, TrayMessages().taskbarCreated, 0, 0);
    EXPECT_EQ(Count(NIM_ADD), 2);  // a hidden icon stays hidden
    // The first call adds the icon, 2 + 1 = 3; the second finds it shown and adds nothing. The one
    // delete is from HideIcon.
    tray.ShowIcon();
    tray.ShowIcon();
    EXPECT_EQ(Count(NIM_ADD), 3);
    EXPECT_EQ(Count(NIM_DELETE), 1);
}

TEST_F(SystemTray, AHiddenIconIsChangedWithoutTheShellAndShownAsChanged)
{
    ASSERT_TRUE(Create());
    tray.HideIcon();
    // The calls of Create and HideIcon are already in the list, so later ones are counted from
    // here.
    const size_t calls = StandInShell::calls.size();
    EXPECT_TRUE(tray.SetTooltipText("while hidden"));
    EXPECT_TRUE(tray.SetStandardIcon(IDI_WARNING, "system:warning"));
    EXPECT_EQ(StandInShell::calls.size(), calls);
    // Unlike the tooltip and the icon, a balloon is passed on even while hidden. NIF_INFO alone
    // means the call brings no other field with it.
    tray.ShowBalloon("the shell answers for it", "Halvane", NIIF_INFO, 10);
    ASSERT_EQ(StandInShell::calls.size(), calls + 1);
    EXPECT_EQ(StandInShell::calls.back().flags, static_cast<UINT>(NIF_INFO));
    // The add carries the tooltip set while hidden, but not the earlier balloon text, which would
    // make the balloon pop up a second time.
    tray.ShowIcon();
    ASSERT_EQ(StandInShell::calls.size(), calls + 2);
    EXPECT_EQ(StandInShell::calls.back().message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(StandInShell::calls.back().tip, "while hidden");
    EXPECT_EQ(StandInShell::calls.back().info, "");
}

TEST_F(SystemTray, TextsAreCutToTheirFieldsAndABalloonShowsOnce)
{
    ASSERT_TRUE(Create());
    // One byte of each field is kept for the closing NUL: 128 leaves 127 for the tip, 256 leaves
    // 255 for the balloon text and 64 leaves 63 for its title.
    tray.SetTooltipText(std::string(200, 't').c_str());
    EXPECT_EQ(StandInShell::calls.back().tip, std::string(127, 't'));
    EXPECT_EQ(StandInShell::calls.back().flags, static_cast<UINT>(NIF_TIP));
    tray.ShowBalloon(std::string(300, 'b').c_str(), std::string(100, 'h').c_str(), NIIF_INFO, 10);
    EXPECT_EQ(StandInShell::calls.back().info, std::string(255, 'b'));
    EXPECT_EQ(StandInShell::calls.back().title, std::string(63, 'h'));
    tray.SetTooltipText("next");
    EXPECT_EQ(StandInShell::calls.back().info, "");
}

TEST_F(SystemTray, DoubleClicksOfEitherButtonAskForTheLastChoice)
{
    ASSERT_TRUE(Create());
    MSG msg;
    // Empties the queue, so that the messages counted at the end come from the calls below.
    while (PeekMessageA(&msg, tray.m_hWnd, 0, 0, PM_REMOVE)) {
    }
    for (UINT click : {WM_LBUTTONDBLCLK, WM_RBUTTONDBLCLK, WM_MBUTTONDBLCLK})
        EXPECT_EQ(tray.OnTrayNotification(129, click), click == WM_MBUTTONDBLCLK ? 0 : 1);
    EXPECT_EQ(tray.OnTrayNotification(130, WM_LBUTTONDBLCLK), 0);  // another icon's
    int asked = 0;
    while (PeekMessageA(&msg, tray.m_hWnd, WM_AP_TRAYICON_BUTTONDBLCLK, WM_AP_TRAYICON_BUTTONDBLCLK, PM_REMOVE))
        ++asked;
    EXPECT_EQ(asked, 2);
}

// Reads the buttons of this thread's box with the given caption once it shows, then presses Cancel. It
// runs from a thread timer inside the box's own modal loop, so it has no deadline to miss on a loaded
// machine (the box can take many seconds to appear) and never sees another program's box.
class BoxWatcher {
public:
    explicit BoxWatcher(const char* caption) : m_caption(caption)
    {
        // A timer callback gets no user pointer, so Tick finds its watcher through this static.
        // That allows one active watcher at a time.
        s_current = this;
        // Without a window the timer belongs to the calling thread, so the watcher must be made on
        // the thread that opens the box, and before it does.
        m_timer = SetTimer(nullptr, 0, 25, &BoxWatcher::Tick);
    }
    ~BoxWatcher()
    {
        KillTimer(nullptr, m_timer);
        s_current = nullptr;
    }
    std::string ok, cancel;

private:
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        if (s_current) EnumThreadWindows(GetCurrentThreadId(), &BoxWatcher::Visit, reinterpret_cast<LPARAM>(s_current));
    }
    // Enumeration goes on while the callback returns TRUE, hence the inversion: a box that was
    // taken stops it.
    static BOOL CALLBACK Visit(HWND window, LPARAM self) { return !reinterpret_cast<BoxWatcher*>(self)->Take(window); }
    bool Take(HWND box)
    {
        char text[64] = {};
        GetClassNameA(box, text, sizeof(text));
        // A box that is not visible yet is passed over and looked at again on a later tick.
        if (std::string(text) != "#32770" || !IsWindowVisible(box)) return false;
        GetWindowTextA(box, text, sizeof(text));
        if (m_caption != text) return false;
        GetDlgItemTextA(box, IDOK, text, sizeof(text));
        ok = text;
        GetDlgItemTextA(box, IDCANCEL, text, sizeof(text));
        cancel = text;
        // Posted, so the box closes after this callback has returned. Clearing s_current makes
        // further ticks do nothing, and the texts read stay as they are.
        PostMessageA(box, WM_COMMAND, IDCANCEL, 0);
        s_current = nullptr;
        return true;
    }

    static BoxWatcher* s_current;
    std::string m_caption;
    UINT_PTR m_timer = 0;
};
BoxWatcher* BoxWatcher::s_current = nullptr;

TEST(MessageBoxLabels, ButtonsInTheProgramsLanguageForThatBoxOnly)
{
    HMODULE german = LoadLibraryExA(HALVANE_PROGRAM_DIR "/kvqslang/LangDe.dll", nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(german, nullptr);
    AfxSetResourceHandle(german);
    {
        // The inner scope destroys this watcher before the next is made; its destructor clears
        // s_current and would otherwise switch the second one off.
        BoxWatcher watcher("relabelled");
        EXPECT_EQ(RelabelledMessageBox(nullptr, "install?", "relabelled", MB_OKCANCEL), IDCANCEL);
        EXPECT_EQ(watcher.ok, "OK");
        EXPECT_EQ(watcher.cancel, "Abbrechen");
    }
    // The hook went with its box.
    BoxWatcher plain("plain");
    EXPECT_EQ(MessageBoxA(nullptr, "plain", "plain", MB_OKCANCEL), IDCANCEL);
    // An unread text would pass this check too, so the next line makes sure that the box was
    // really found.
    EXPECT_NE(plain.cancel, "Abbrechen");
    EXPECT_FALSE(plain.cancel.empty());
    // The handle is reset before the DLL is freed, so that no later resource lookup uses an
    // unloaded module.
    AfxSetResourceHandle(nullptr);
    FreeLibrary(german);
}

}  // namespace
