// Resource ids of the update-available dialog.
#pragma once

#define IDD_UPDATE_AVAILABLE 2058
#define IDC_UPDATE_INTRO 1020
#define IDC_UPDATE_HOWTO 1021
#define IDC_UPDATE_NOTE 1022
#define IDC_UPDATE_DEVICES 1024
