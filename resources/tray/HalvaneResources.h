// Resource ids of the tray program and its language DLLs: dialogs, menu, icons, strings, commands.
#pragma once

// Dialogs and their controls.
#define IDD_KVQSERVICE_DIALOG 102
#define IDD_ABOUT_DIALOG 2057
#define IDC_ABOUT_BROWSER 1016
#define IDC_ABOUT_OK 1017
#define IDC_ABOUT_PICTURE 1018
#define IDC_ABOUT_VERSION 1019

// Menu, icons and the About box's picture.
#define IDR_TRAY_MENU 129
#define IDI_MAIN_ICON 128
#define IDI_PROGRAM_ICON 2056
#define IDR_ABOUT_PICTURE 2059
#ifndef RC_INVOKED
#define RT_HALVANE_EMF "EMF"  // the scripts write the type as emf
#endif

// Commands of the tray menu.
#define ID_CHECK_DRIVER_UPDATE 32772
#define ID_LAUNCH_WEB_PAGE 32776
#define ID_LAUNCH_NOTHING 32779
#define ID_ABOUT 32780
#define ID_LAUNCH_PHONE_PORTAL 32781
#define ID_LAUNCH_MEDIA_APP 32782
#define ID_UPDATE_SW_NOW 32783
#define ID_SW_UPDATE_ON 32784
#define ID_SW_UPDATE_OFF 32785

// String table.
#define IDS_TIP_CONNECTED 1
#define IDS_TIP_CHANGE_MODE 2
#define IDS_CAPTION 3
#define IDS_UPDATE_DOWNLOADED 4
#define IDS_CHECKING_UPDATES 5
#define IDS_NO_UPDATE 6
#define IDS_NO_NETWORK 7
#define IDS_DOWNLOAD_FAILED 8
#define IDS_DOWNLOADING 9
#define IDS_BUTTON_OK 10
#define IDS_BUTTON_CANCEL 11
#define IDS_DETECTING_PHONE 12
#define IDS_BALLOON_TITLE 13
#define IDS_PHONE_DETECTED 14
#define IDS_CHECKING_APPLICATION 16
#define IDS_LAUNCHING_PORTAL 17
#define IDS_NO_APPLICATION 18
#define IDS_LAUNCHING_MEDIA_APP 19
#define IDS_ABOUT_CAPTION 20
#define IDS_SW_UPDATE_FOR 22
#define IDS_CLICK_FOR_INFO 23
#define IDS_ZUPD_NOT_INSTALLED 24
#define IDS_DOTNET_REQUIRED 25
#define IDS_NO_SW_UPDATE 26
#define IDS_ZUPD_ALREADY_OPEN 27
#define IDS_TIP_NOT_CONNECTED 28
#define IDS_FIREFOX_RUNNING 29
#define IDS_LAUNCH_ZUPD 30
