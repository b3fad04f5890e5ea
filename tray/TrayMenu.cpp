// The tray popup's shape: which launch and update items it shows and which launch item is checked.
#include "resources/tray/HalvaneResources.h"
#include "tray/SystemTray.h"

namespace {

// Cuts a freshly loaded tray popup down to the items whose bits are set and checks the one for the
// launch choice. Tables pair each bit with its command id, and ShapeTrayPopup edits the menu in
// place. It only removes items, so a changed set of bits needs a newly loaded menu. DescribeMenu
// reads the result back as text.
struct BitItem {
    UINT bit;
    UINT command;
};

const BitItem kUpdateItems[] = {
    {UPDATE_MENU_UPDATE_NOW, ID_UPDATE_SW_NOW},
    {UPDATE_MENU_REMIND_ON, ID_SW_UPDATE_ON},
    {UPDATE_MENU_REMIND_OFF, ID_SW_UPDATE_OFF},
};
const BitItem kLaunchItems[] = {
    {LAUNCH_AVAIL_WEB_PAGE, ID_LAUNCH_WEB_PAGE},
    {LAUNCH_AVAIL_NOTHING, ID_LAUNCH_NOTHING},
    {LAUNCH_AVAIL_MEDIA_APP, ID_LAUNCH_MEDIA_APP},
    {LAUNCH_AVAIL_PORTAL, ID_LAUNCH_PHONE_PORTAL},
};
// By launch choice 0 to 3.
const UINT kLaunchChoiceItems[] = {ID_LAUNCH_NOTHING, ID_LAUNCH_WEB_PAGE, ID_LAUNCH_PHONE_PORTAL, ID_LAUNCH_MEDIA_APP};

// Goes by command id, so one removal does not shift the next. Bits of 2 on the update table leave
// only ID_SW_UPDATE_ON.
void RemoveClear(HMENU popup, const BitItem* items, size_t count, UINT bits)
{
    for (size_t i = 0; i < count; ++i)
        if (!(bits & items[i].bit)) RemoveMenu(popup, items[i].command, MF_BYCOMMAND);
}

}  // namespace

void ShapeTrayPopup(HMENU popup, int launchChoice, UINT launchAvailability, UINT updateMenuBits)
{
    RemoveClear(popup, kUpdateItems, sizeof(kUpdateItems) / sizeof(kUpdateItems[0]), updateMenuBits);
    if (launchChoice >= 0 && launchChoice < 4)
        CheckMenuItem(popup, kLaunchChoiceItems[launchChoice], MF_BYCOMMAND | MF_CHECKED);
    // A chosen item whose bit is clear goes along with its check: choice 2 with bits 3 leaves no
    // launch item checked.
    RemoveClear(popup, kLaunchItems, sizeof(kLaunchItems) / sizeof(kLaunchItems[0]), launchAvailability);
}

CString DescribeMenu(HMENU menu)
{
    CString text;
    // An invalid menu gives -1, so the loop is skipped and the text stays empty.
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOA info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU;
        if (!GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info)) continue;
        if (!text.IsEmpty()) text += ' ';
        if (info.fType & MFT_SEPARATOR) {
            text += '-';
        } else if (info.hSubMenu) {
            text += "(" + DescribeMenu(info.hSubMenu) + ")";
        } else {
            text.AppendFormat("%u%s", info.wID, (info.fState & MFS_CHECKED) ? "*" : "");
        }
    }
    return text;
}
