// German texts of the tray program's menu, dialogs and string table (code page 1252 escapes).
#define TXT_MENU_ROOT "Viduzid Izir"
#define TXT_MENU_LAUNCH "Beim Verbinden des Telefons starten..."
#define TXT_MENU_MEDIA_APP "Corvalin Dlxm"
#define TXT_MENU_PORTAL "Corva Phone Portal"
#define TXT_MENU_WEB_PAGE "Webseite (falls vorhanden)"
#define TXT_MENU_NOTHING "Nichts"
#define TXT_MENU_CHECK_DRIVER "Nach Corvalin-Ger\344tetreiber-Update suchen ..."
#define TXT_MENU_UPDATE_NOW "Corvalin-Ger\344tesoftware jetzt aktualisieren ..."
#define TXT_MENU_REMIND_ON "Corvalin-Ger\344tesoftware-Update EIN"
#define TXT_MENU_REMIND_OFF "Corvalin-Ger\344tesoftware-Update AUS"
#define TXT_MENU_ABOUT "Info \374ber Halvane"

#define TXT_ABOUT_OK "OK"

#define TXT_1 "Halvane\nStatus: Verbunden"
#define TXT_2                         \
    "Halvane\nStatus: USB-Modus auf " \
    "Datenverbindung"                 \
    ", "                              \
    "Modem"                           \
    " oder "                          \
    "RNDIS"                           \
    " umstellen"
#define TXT_3 "Halvane"
#define TXT_4 "Update heruntergeladen.\nMit OK wird Halvane beendet und das Update installiert.\n"
#define TXT_5 "Suche nach Updates ..."
#define TXT_6 "Kein Update verf\374gbar"
#define TXT_7 "Keine Netzwerkverbindung"
#define TXT_8 "Herunterladen des Updates fehlgeschlagen"
#define TXT_9 "Update wird heruntergeladen ..."
#define TXT_10 "OK"
#define TXT_11 "Abbrechen"
#define TXT_12 "Corvalin-Telefon wird erkannt ..."
#define TXT_13 "Halvane"
#define TXT_14 "Das Corvalin-Telefon wurde erkannt."
#define TXT_16 "Anwendung wird gesucht ..."
#define TXT_17 "Corva Phone Portal wird gestartet ..."
#define TXT_18 "Keine Anwendung verf\374gbar"
#define TXT_19 "Corvalin Dlxm wird gestartet ..."
#define TXT_20 "Info - Halvane"
#define TXT_22 "F\374r diese Telefone ist ein Software-Update verf\374gbar:"
#define TXT_23 "Hier klicken f\374r weitere Informationen."
#define TXT_24 "Die Zupd-Anwendung ist nicht installiert. M\366chten Sie sie herunterladen und installieren?"
#define TXT_25                                                                                                   \
    "Halvane ben\366tigt f\374r das Software-Update des Telefons das .NET Framework. \nM\366chten Sie das .NET " \
    "Framework installieren?"
#define TXT_26 "Kein Software-Update f\374r das Telefon verf\374gbar!"
#define TXT_27                                                                                                      \
    "Die Corvalin-Zupd-Anwendung ist bereits ge\366ffnet.  Bitte verbinden Sie Ihr Ger\344t und aktualisieren Sie " \
    "die Software mit der Corvalin-Zupd-Anwendung."
#define TXT_28 "Halvane\nStatus: Telefon nicht verbunden"
#define TXT_29                                                                                                        \
    "Firefox ist bereits ge\366ffnet.  Um Corva Phone Portal zu starten, schlie\337en Sie Firefox und verbinden Sie " \
    "Ihr Corvalin-Telefon erneut."
#define TXT_30 "Bitte starten Sie die Corvalin-Zupd-Anwendung,\num das Software-Update fortzusetzen."
