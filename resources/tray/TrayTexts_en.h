// English texts of the tray program's menu, dialogs and string table.
#define TXT_MENU_ROOT "Viduzid Izir"
#define TXT_MENU_LAUNCH "When phone connects, launch..."
#define TXT_MENU_MEDIA_APP "Corvalin Dlxm"
#define TXT_MENU_PORTAL "Corva Phone Portal"
#define TXT_MENU_WEB_PAGE "Web Page (if applicable)"
#define TXT_MENU_NOTHING "Nothing"
#define TXT_MENU_CHECK_DRIVER "Check for Corvalin Device Driver Update ..."
#define TXT_MENU_UPDATE_NOW "Update Corvalin Device Software Now ..."
#define TXT_MENU_REMIND_ON "Turn Corvalin Device Software Update ON"
#define TXT_MENU_REMIND_OFF "Turn Corvalin Device Software Update OFF"
#define TXT_MENU_ABOUT "About Halvane"

#define TXT_ABOUT_OK "OK"

#define TXT_1 "Halvane\nStatus: Connected"
#define TXT_2                              \
    "Halvane\nStatus: Change USB Mode to " \
    "Data Connection"                      \
    ", "                                   \
    "Modem"                                \
    ", or "                                \
    "RNDIS"                                \
    ""
#define TXT_3 "Halvane"
#define TXT_4 "Update Downloaded.\nPress OK to exit Halvane and install the update.\n"
#define TXT_5 "Checking For Updates ..."
#define TXT_6 "No Update Available"
#define TXT_7 "Network Not Connected"
#define TXT_8 "Update Downloading Failed"
#define TXT_9 "Downloading Update ..."
#define TXT_10 "OK"
#define TXT_11 "Cancel"
#define TXT_12 "Detecting Corvalin Phone ..."
#define TXT_13 "Halvane"
#define TXT_14 "Corvalin Phone has been successfully detected."
#define TXT_16 "Checking for application ..."
#define TXT_17 "Launching Corva Phone Portal ..."
#define TXT_18 "No application available"
#define TXT_19 "Launching Corvalin Dlxm ..."
#define TXT_20 "About - Halvane"
#define TXT_22 "There is a phone software update available for:"
#define TXT_23 "Click here for more information."
#define TXT_24 "Zupd application has not been installed. Would you like to download and install it?"
#define TXT_25                                                                                                      \
    "Halvane requires the .NET Framework to carry out phone software update. \nWould you like to install the .NET " \
    "Framework?"
#define TXT_26 "No phone software update available!"
#define TXT_27                                                                                                     \
    "Corvalin Zupd application is already open.  Please connect your device and use Corvalin Zupd application to " \
    "update your phone software."
#define TXT_28 "Halvane\nStatus: Phone not connected"
#define TXT_29                                                                                                       \
    "Firefox web browser is already running.  If you'd like to launch Corva Phone Portal, please close Firefox web " \
    "browser and re-connect your Corvalin Phone."
#define TXT_30 "Please launch the Corvalin Zupd application\nto proceed with the software update process."
