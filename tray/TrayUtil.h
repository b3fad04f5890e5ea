// Free routines the tray program shares: CRC-32, the text scrambler, URL escaping, computer descriptions
// and small registry reads. None keeps state, logs or throws.
#pragma once

#include "platform/afx/AfxString.h"
#include "tray/TrayEnvironment.h"

#include <windows.h>

#include <cstddef>

// Reflected CRC-32 of IEEE 802.3; 0 for no bytes.
DWORD Crc32(const BYTE* data, size_t length);
// A block that ends in its own CRC-32 (low byte first) leaves the standard residue.
bool IsCrc32Residue(const BYTE* data, size_t length);
constexpr DWORD kCrc32Residue = 0x2144DF1C;

// Keyless, length-preserving exchange of characters; UnscrambleText undoes it.
CString ScrambleText(const CString& text);
CString UnscrambleText(const CString& text);

// Every byte other than letters, digits, "-", ".", "_" and "~" as "%XX" (upper-case hex).
CString EscapeUrl(const CString& text);

// The leading decimal number of a text (sign allowed, leading blanks skipped); 0 without digits.
int LeadingDecimal(const char* text);

// "Windows XP [Version 5.1]" and the like, from the effective Windows version.
CString GetWindowsName();
// DOMAIN\user of the logged-on user; empty when it cannot be read.
CString GetLogonUserName();
// ISO letters of iCountry (empty and TRUE when the code is not in the table); FALSE when unreadable.
BOOL GetCountryCode(CString& code, const RegLocation& international = InternationalKey());
BOOL GetLanguageName(CString& name, const RegLocation& international = InternationalKey());
// Letters of a Windows country code, "" when the table has no such row.
const char* CountryLettersOf(int windowsCountryCode);

// Path of the default web browser's program in lower case; empty when unknown.
CString GetDefaultBrowser();
CString GetDefaultBrowserByUserChoice();
CString GetUserSidString();
// The program part of an open command: lower case, quotes trimmed, cut after ".exe".
CString BrowserFromOpenCommand(const CString& command);

// Opens, queries and closes; TRUE only when the key opens and the value is read.
BOOL ReadRegistryValue(HKEY root, const char* subkey, const char* name, DWORD* type, BYTE* buffer, DWORD* size);
// A string value of at most capacity - 1 characters; FALSE when missing or not a string.
BOOL ReadRegistryString(HKEY root, const char* subkey, const char* name, CString& value, DWORD capacity = 260);
// The program's Version under the product key; the text stays unchanged when unreadable. Always TRUE.
BOOL GetProductVersion(CString& version, const TrayEnvironment& env = TrayEnvironment::ForRunningProgram());
