// The device-action prompt: its titles and its answer through the list view of another process.
#include "tray/DeviceActionPrompt.h"

#include "platform/log/LogText.h"
#include "platform/win/UniqueHandle.h"

#include <commctrl.h>

#include <cstddef>

namespace {

// Titles as bytes of the system's code page; the Chinese ones are stored in code page 936.
const char* const kVistaTitles[] = {"Autoplay", "\xD7\xD4\xB6\xAF\xB2\xA5\xB7\xC5", "\xD7\xD4\x84\xD3\xB2\xA5\xB7\xC5"};
// IsDeviceActionPromptTitle reads exactly three entries from whichever table it picks, so both
// tables must keep that length.
const char* const kXpTitles[] = {"Portable Device", "\xB1\xE3\xD0\xAF\xCA\xBD\xC9\xE8\xB1\xB8",
                                 "\xB1\xE3\x93\xFB\xCA\xBD\xD4\x4F\x82\xE4"};

// List-view items count from 0, so 2 is the third.
constexpr int kNoActionItem = 2;  // the prompt's third action: take no action

// The list-view item record as a process of each width lays it out (the fields before Vista's).
struct ListViewItem32 {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    // A fixed 4-byte integer in place of a pointer, so the layout stays the same when this program
    // itself is built for 64 bits.
    DWORD pszText;
    int cchTextMax;
    int iImage;
    DWORD lParam;
    int iIndent;
};
// Ten fields of 4 bytes each, with no padding.
static_assert(sizeof(ListViewItem32) == 40, "32-bit list-view item");
struct ListViewItem64 {
    UINT mask;
    int iItem;
    int iSubItem;
    UINT state;
    UINT stateMask;
    ULONGLONG pszText;
    int cchTextMax;
    int iImage;
    ULONGLONG lParam;
    int iIndent;
};
// The five fields before it take 20 bytes, and the alignment of an 8-byte field moves it to 24.
static_assert(offsetof(ListViewItem64, pszText) == 24, "64-bit list-view item");

// Owns a block of memory inside another process and frees it at scope end. The process handle is
// only borrowed and must outlive the object; SelectNoActionItem declares its handle first, so it
// is closed last.
struct RemoteMemory {
    RemoteMemory(HANDLE process, SIZE_T size)
        : process(process), address(VirtualAllocEx(process, nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))
    {
    }
    ~RemoteMemory()
    {
        if (address) VirtualFreeEx(process, address, 0, MEM_RELEASE);
    }
    // A copy would free the same remote block twice.
    RemoteMemory(const RemoteMemory&) = delete;
    RemoteMemory& operator=(const RemoteMemory&) = delete;
    HANDLE process;
    void* address;
};

bool TargetIs32Bit(HANDLE process)
{
    BOOL wow = FALSE;
    return IsWow64Process(process, &wow) && wow;
}

// Selects and focuses the no-action item of a list view that lives in another process; false when that
// process cannot be reached.
bool SelectNoActionItem(HWND list, CAppLog* log)
{
    // Stays 0 if the window is gone by now, and OpenProcess refuses process id 0.
    DWORD pid = 0;
    GetWindowThreadProcessId(list, &pid);
    UniqueHandle process(
        OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) {
        LogAlways(log, LOG_KZUM, " OpenProcess failed");
        return false;
    }
    // Used as both state and stateMask: the mask limits the change to these two bits, and the
    // state turns both on.
    const UINT bits = LVIS_SELECTED | LVIS_FOCUSED;
    ListViewItem32 item32{LVIF_STATE, 0, 0, bits, bits, 0, 0, 0, 0, 0};
    ListViewItem64 item64{LVIF_STATE, 0, 0, bits, bits, 0, 0, 0, 0, 0};
    bool narrow = TargetIs32Bit(process.get());
    const void* record = narrow ? static_cast<const void*>(&item32) : static_cast<const void*>(&item64);
    SIZE_T size = narrow ? sizeof(item32) : sizeof(item64);
    // LVM_SETITEMSTATE carries a pointer that the list view follows in its own process, and
    // Windows does not translate it. An address of this process would mean nothing there, so the
    // record is copied across.
    RemoteMemory remote(process.get(), size);
    SIZE_T written = 0;
    // A short write counts as a failure too, so the list view is never handed a half-filled
    // record.
    if (!remote.address || !WriteProcessMemory(process.get(), remote.address, record, size, &written) ||
        written != size) {
        LogAlways(log, LOG_KZUM, " WriteProcessMemory failed");
        return false;
    }
    // Sent, so the record is read before it is freed.
    SendMessageA(list, LVM_SETITEMSTATE, kNoActionItem, reinterpret_cast<LPARAM>(remote.address));
    return true;
}

void SetAlwaysCheckBox(HWND prompt, CAppLog* log)
{
    if (FindWindowExA(prompt, nullptr, "Button", "Always perform the selected action")) return;
    HWND box = FindWindowExA(prompt, nullptr, "Button", "&Always perform the selected action");
    if (!box) return;
    PostMessageA(box, BM_SETCHECK, BST_UNCHECKED, 0);
    LogAlways(log, LOG_KZUM, " Enable the checkbox");
    LRESULT state = SendMessageA(box, BM_GETCHECK, 0, 0);
    if (state == BST_UNCHECKED || state == BST_INDETERMINATE)
        LogAlways(log, LOG_KZUM, " Enable the checkbox result is BST_INDETERMINATE");
    else if (state == BST_CHECKED)
        LogAlways(log, LOG_KZUM, " Enable the checkbox result is BST_CHECKED");
}

void StoreNoActionChoice(const CString& mtpLink, CAppLog* log, const TrayEnvironment& env)
{
    // The link, and the value name made of it, carry the phone's USB serial number.
    LogAlways(log, LOG_PLAIN, "Before construct symbolic link is %s", platform::LogText(mtpLink).GetString());
    // Without a link there is no device to name, and the value would be stored for none.
    if (mtpLink.IsEmpty()) return;
    static const char kNoAction[] = "MSTakeNoAction";
    CString name = DeviceActionHandlerValueName(mtpLink);
    LogAlways(log, LOG_PLAIN, "Value name is: %s, Value Data is %s", platform::LogText(name).GetString(), kNoAction);
    UniqueHKey key;
    const RegLocation& where = env.autoplayHandlersKey;
    // Opens the key or creates it if it is missing. The read right serves the query below and the
    // set-value right the write.
    if (RegCreateKeyExA(where.root, where.subkey, 0, nullptr, 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, nullptr,
                        key.put(), nullptr) == ERROR_SUCCESS) {
        LogAlways(log, LOG_KZUM, " Open registry sucessfully");
        // A choice the user made stays.
        if (RegQueryValueExA(key.get(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_FILE_NOT_FOUND) {
            LogAlways(log, LOG_KZUM, " Before set registry value");
            // REG_SZ data includes its terminating zero. kNoAction is an array, so sizeof gives
            // 15: 14 characters and the zero.
            RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(kNoAction), sizeof(kNoAction));
        }
    }
    key.reset();
    LogAlways(log, LOG_KZUM, " Completed!");
}

}  // namespace

// The whole title has to match: "AUTOPLAY" does, "Autoplay (E:)" does not. Null and empty titles
// are turned away before the comparison.
bool IsDeviceActionPromptTitle(const char* title, bool vistaOrLater)
{
    if (!title || !*title) return false;
    const char* const* titles = vistaOrLater ? kVistaTitles : kXpTitles;
    for (int i = 0; i < 3; ++i)
        if (CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, title, -1, titles[i], -1) == CSTR_EQUAL) return true;
    return false;
}

// Swaps one interface id inside the link for another and wraps the result, so "x{f33fdc04-...}"
// becomes "H:x{14480d3f-...}+MTPMediaPlayerArrival". A link without the first id is wrapped
// unchanged.
CString DeviceActionHandlerValueName(const CString& mtpLink)
{
    CString link = mtpLink;
    link.Replace("f33fdc04-d1ac-4e8e-9a30-19bbd4b108ae", "14480d3f-7a47-4a75-aaef-b14f56397153");
    return "H:" + link + "+MTPMediaPlayerArrival";
}

// The order matters: the no-action item is selected before Cancel is pressed, and the choice is
// stored last. If the item cannot be selected, nothing is pressed or stored. A prompt without a
// list view skips the selection and goes on.
void DismissDeviceActionDialog(HWND prompt, const CString& mtpLink, CAppLog* log, const TrayEnvironment& env)
{
    if (HWND list = FindWindowExA(prompt, nullptr, "SysListView32", "")) {
        LogAlways(log, LOG_KZUM, " Get Current selection is %d",
                  static_cast<int>(SendMessageA(list, LVM_GETSELECTIONMARK, 0, 0)));
        // This message takes a plain index, so it needs no memory in the other process. It moves
        // only the selection mark; the item itself is selected by SelectNoActionItem.
        SendMessageA(list, LVM_SETSELECTIONMARK, 0, kNoActionItem);
        LogAlways(log, LOG_KZUM, " Get Current selection is %d",
                  static_cast<int>(SendMessageA(list, LVM_GETSELECTIONMARK, 0, 0)));
        if (!SelectNoActionItem(list, log)) return;  // the prompt stays for the user
    }
    SetAlwaysCheckBox(prompt, log);
    if (HWND cancel = FindWindowExA(prompt, nullptr, "Button", "Cancel")) {
        LogAlways(log, LOG_KZUM, " Press Cancel button");
        // Posted, so this thread does not wait while the other process handles the click and
        // closes its prompt.
        PostMessageA(cancel, BM_CLICK, 0, 0);
    }
    // Reached even when no Cancel button was found, so the choice is still stored for the device's
    // next arrival.
    StoreNoActionChoice(mtpLink, log, env);
}
