// Settings of the phone classes, and the end after an exception inside phone I/O.
#include "tray/phone/PhoneAccess.h"

#include <cstdlib>
#include <mutex>

#include "tray/ConfigXmlHelper.h"

namespace {

// Keeps the process-wide copy of the phone settings, reads new values from the configuration, and
// ends the process after an exception in phone I/O. ReadPhoneAccessSettings only builds a value;
// it takes effect once SetPhoneAccessSettings stores it. Both accessors copy the whole structure
// under one lock, so a reader cannot see half of an update.
std::mutex g_settingsLock;
PhoneAccessSettings g_settings;

constexpr const char* kSection = "Phone Access";
constexpr unsigned long kLongestWaitMs = 60000;

// The key's decimal value, or the fallback when the key is absent or not a whole number.
DWORD ReadMs(CConfigXmlHelper& config, const char* key, DWORD fallback)
{
    CString text;
    config.GetProfileString(kSection, key, text);
    // strtoul would accept leading blanks and a sign, and would wrap "-1" to a huge number, so the
    // first character must be a digit.
    if (text.IsEmpty() || text[0] < '0' || text[0] > '9') return fallback;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.GetString(), &end, 10);
    // "300ms" fails on the rest of the text and "60001" on the limit; a number too big for strtoul
    // comes back as its maximum and fails there too.
    return *end == '\0' && value <= kLongestWaitMs ? static_cast<DWORD>(value) : fallback;
}

}  // namespace

PhoneAccessSettings GetPhoneAccessSettings()
{
    std::lock_guard<std::mutex> hold(g_settingsLock);
    return g_settings;
}

void SetPhoneAccessSettings(const PhoneAccessSettings& settings)
{
    std::lock_guard<std::mutex> hold(g_settingsLock);
    g_settings = settings;
}

PhoneAccessSettings ReadPhoneAccessSettings(CConfigXmlHelper& config)
{
    PhoneAccessSettings s;
    s.writeWaitMs = ReadMs(config, "WriteWaitMs", s.writeWaitMs);
    s.readWaitMs = ReadMs(config, "ReadWaitMs", s.readWaitMs);
    s.handshakeWaitMs = ReadMs(config, "HandshakeWaitMs", s.handshakeWaitMs);
    CString id;
    config.GetProfileString(kSection, "AccessoryId", id);
    bool ascii = id.GetLength() == PhoneAccessSettings::kAccessoryIdLength;
    // One character outside 0x20 to 0x7E rejects the whole identification, and the default stays.
    for (int i = 0; ascii && i < id.GetLength(); ++i) ascii = id[i] >= 0x20 && id[i] < 0x7F;
    if (ascii) s.accessoryId = id;
    return s;
}

void EndAfterPhoneException(CAppLog* log)
{
    LogAlways(log, LOG_RAW_PHONE_INFO, "Exception was captured");
    ExitProcess(kPhoneExceptionExitCode);
}
