// What the tray program opens for the user, and the checks outside addresses pass first: an address
// from the routing table or from a phone is opened only as a plain web address, and reaches the
// browser as one quoted argument.
#pragma once

#include <windows.h>

#include "platform/afx/AfxString.h"

// An http or https address with a host, and nothing that could end or split a command-line argument
// or a header: no double quote, blank or control character. One pair of enclosing double quotes (the
// landing text carries them) is allowed around it.
bool IsOpenableWebAddress(const CString& address);
// The address without one pair of enclosing double quotes.
CString UnquotedAddress(const CString& address);

// True when the text is an IPv4 address in dotted decimal inside the network "a.b.c.d/bits".
bool IsInNetwork(const CString& address, const CString& network);

// The browser started (shell verb "open", normal window) with the address as its one quoted argument.
// FALSE, and nothing started, for an address IsOpenableWebAddress refuses.
BOOL OpenWithBrowser(const CString& browser, const CString& address);
// The address opened by the program the shell has for it; refused as above.
BOOL OpenWithShell(const CString& address);
// A program started with the shell verb "open" in the given working folder.
BOOL StartProgramIn(const CString& program, const CString& folder);
