// Proxy exceptions for the phone's network: the Internet Settings key and Firefox's prefs.js.
#include "tray/ProxySettings.h"

#include "platform/win/UniqueHandle.h"
#include "platform/win/Win32Failure.h"
#include "tray/CorvaAppProbe.h"

#include <shlobj.h>

#include <vector>

namespace {

// The same network in two notations: the Internet Settings list takes wildcards and ';' between
// entries, Firefox takes an address with a prefix length and ','.
const char kIeException[] = "192.168.*.*";
const char kFirefoxException[] = "192.168.0.0/16";
const char kNoProxiesKey[] = "network.proxy.no_proxies_on";
// Start and end frame the list within its line. They serve both to recognise a line and to write
// one, so a line written here is recognised again on the next run.
const char kNoProxiesStart[] = "user_pref(\"network.proxy.no_proxies_on\", \"";
const char kNoProxiesEnd[] = "\");";
const char kManualProxyLine[] = "user_pref(\"network.proxy.type\", 1);";

// A string value of any length; false when absent or not a string.
bool ReadStringValue(HKEY key, const char* name, CString& value)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return false;
    // The first query gave the size alone. The extra zero byte ends the text even when the value
    // was stored without its terminator. If the value grows between the two queries, the second
    // one fails and the value counts as unreadable.
    std::vector<char> buf(size + 1, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) != ERROR_SUCCESS)
        return false;
    value = buf.data();
    return true;
}

// Cut to the 260-character buffer the log line has always used.
CString SystemMessage(DWORD error)
{
    return CString(platform::Win32ErrorText(error).c_str()).Left(259);
}

// A folder set in the environment wins; otherwise the shell is asked for the user's application
// data folder, and a failure gives an empty string.
CString AppDataFolder(const TrayEnvironment& env)
{
    if (!env.appDataFolder.IsEmpty()) return env.appDataFolder;
    char path[MAX_PATH] = {};
    return SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, path)) ? CString(path)
                                                                                                  : CString();
}

// True for folders as well as files; the Firefox check uses it for both.
bool Exists(const CString& path)
{
    return GetFileAttributesW(AnsiToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The exception list of a line of exactly the shape Firefox writes, trailing blanks aside.
bool ExceptionListOf(const CString& line, CString& list)
{
    CString body = line;
    body.TrimRight();
    int start = static_cast<int>(sizeof(kNoProxiesStart) - 1), end = static_cast<int>(sizeof(kNoProxiesEnd) - 1);
    // The length test comes first because start ends with a quote and end begins with one: in a
    // line cut to start plus ");" the two would share that quote, both comparisons would succeed
    // and the length passed to Mid would be negative.
    if (body.GetLength() < start + end || body.Left(start) != kNoProxiesStart || body.Right(end) != kNoProxiesEnd)
        return false;
    list = body.Mid(start, body.GetLength() - start - end);
    // A quote or backslash inside the list means escapes or a second string on the line, so the
    // text between the frames is not a plain list and the line is refused.
    return list.Find('"') < 0 && list.Find('\\') < 0;
}

struct Line {
    CString text;    // without its break
    CString ending;  // "\r\n", "\n" or "" at the end of the file
};

// Joining text and ending of all lines gives back the input exactly, so untouched lines keep their
// own kind of break. "a\r\nb" becomes {"a", "\r\n"} and {"b", ""}; a final break adds no empty
// line, and empty text gives no lines.
std::vector<Line> SplitLines(const CString& text)
{
    std::vector<Line> lines;
    int start = 0;
    while (start < text.GetLength()) {
        int lf = text.Find('\n', start);
        if (lf < 0) {
            lines.push_back({text.Mid(start), ""});
            break;
        }
        // lf > start keeps the look-back inside this line; for an empty line at the very start, lf
        // - 1 would be index -1.
        bool cr = lf > start && text[lf - 1] == '\r';
        lines.push_back({text.Mid(start, lf - start - (cr ? 1 : 0)), cr ? "\r\n" : "\n"});
        start = lf + 1;
    }
    return lines;
}

bool ReadWholeFile(const CString& path, CString& text, DWORD& error)
{
    UniqueHandle file(CreateFileW(AnsiToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    // The limit is 64 MB (67,108,864 bytes), which also keeps the later casts to size_t and DWORD
    // from cutting the size.
    if (!file || !GetFileSizeEx(file.get(), &size) || size.QuadPart > (64 << 20)) {
        error = file ? ERROR_FILE_TOO_LARGE : GetLastError();
        return false;
    }
    std::string bytes(static_cast<size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    // An empty file skips the read and succeeds with empty text. A read shorter than the measured
    // size counts as a failure, so a partial text is not taken for the whole file and written
    // back.
    if (!bytes.empty() &&
        (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) || got != bytes.size())) {
        error = GetLastError();
        return false;
    }
    text = CString(std::move(bytes));
    return true;
}

// The new text goes to a file of its own first: a crash leaves the user's preferences whole.
bool ReplaceWholeFile(const CString& path, const CString& text, DWORD& error)
{
    std::wstring target = AnsiToWide(path);
    // The temporary file lies beside the target, in the same folder, so the final move can be a
    // rename and needs no copy.
    std::wstring temp = target + L".halvane-new";
    {
        // Opened without sharing, so the handle must be closed before the file can be renamed; the
        // inner block ends its life ahead of MoveFileExW. CREATE_ALWAYS overwrites a leftover from
        // an interrupted run.
        UniqueHandle file(
            CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        if (!file ||
            !WriteFile(file.get(), text.GetString(), static_cast<DWORD>(text.GetLength()), &written, nullptr) ||
            written != static_cast<DWORD>(text.GetLength()) || !FlushFileBuffers(file.get())) {
            // The error is saved first, as the calls after it may overwrite it. The handle is then
            // released, since DeleteFileW would fail while it is open.
            error = GetLastError();
            file.reset();
            DeleteFileW(temp.c_str());
            return false;
        }
    }
    if (!MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = GetLastError();
        DeleteFileW(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

BOOL CheckIEProxySettings(CAppLog* log, const TrayEnvironment& env)
{
    BOOL changed = FALSE;
    Log(log, LOG_STATE_MACHINE, "CheckProxySettings for IE...");
    UniqueHKey key;
    const RegLocation& where = env.internetSettingsKey;
    if (RegOpenKeyExA(where.root, where.subkey, 0, KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE, key.put()) ==
        ERROR_SUCCESS) {
        Log(log, LOG_STATE_MACHINE, "CheckProxySettings :: Found key %s", where.subkey.GetString());
        DWORD enabled = 0, size = sizeof(enabled), type = 0;
        CString list;
        // The buffer holds four bytes, so a larger value makes the query fail. The type is tested
        // as well, because other data of up to four bytes would fit too.
        if (RegQueryValueExA(key.get(), "ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enabled), &size) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && enabled == 1) {
            Log(log, LOG_STATE_MACHINE, "CheckProxySettings :: Proxy is ENABLED in user's IE");
            if (ReadStringValue(key.get(), "ProxyOverride", list)) {
                Log(log, LOG_STATE_MACHINE, "CheckProxySettings :: Found %s", "ProxyOverride");
                Log(log, LOG_STATE_MACHINE, "CheckProxySettings :: Proxy Exception list : %s", list.GetString());
                // A substring search, so a list that already has the entry is left alone and
                // repeated calls add nothing. "localhost" becomes "localhost;192.168.*.*" once.
                if (list.Find(kIeException) < 0) {
                    Log(log, LOG_STATE_MACHINE, "CheckProxySettings:: Did not found 192.168.*.* so adding it");
                    list += ";";
                    list += kIeException;
                    if (RegSetValueExA(key.get(), "ProxyOverride", 0, REG_SZ,
                                       reinterpret_cast<const BYTE*>(list.GetString()),
                                       static_cast<DWORD>(list.GetLength() + 1)) == ERROR_SUCCESS) {
                        Log(log, LOG_STATE_MACHINE, "Update registry key %s successfully.", "ProxyOverride");
                        changed = TRUE;
                    } else {
                        LogAlways(log, LOG_STATE_MACHINE, "Update registry key %s failed.", "ProxyOverride");
                    }
                }
            }
        }
    }
    key.reset();
    Log(log, LOG_STATE_MACHINE, "CheckProxySettings for IE END");
    return changed;
}

CString ExtendFirefoxPrefs(const CString& prefs, CAppLog* log)
{
    std::vector<Line> lines = SplitLines(prefs);
    bool extended = false, hasKey = false;
    int manualProxy = -1;
    CString out;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        CString list;
        // The key is looked for anywhere in the line, more loosely than ExceptionListOf does. A
        // line of unfamiliar shape therefore still sets hasKey and prevents a second, competing
        // exception line.
        bool isKeyLine = line.text.Find(kNoProxiesKey) >= 0;
        hasKey = hasKey || isKeyLine;
        // Keeps the first manual proxy line, so the second pass inserts one exception line even if
        // the setting is repeated.
        if (manualProxy < 0 && line.text.Find(kManualProxyLine) >= 0) manualProxy = static_cast<int>(i);
        if (isKeyLine && line.text.Find(kFirefoxException) < 0 && ExceptionListOf(line.text, list)) {
            Log(log, LOG_STATE_MACHINE, "CheckProxySettings:: Did not found 192.168.16.2 so adding it");
            out += kNoProxiesStart + list + "," + kFirefoxException + kNoProxiesEnd + line.ending;
            extended = true;
        } else {
            out += line.text + line.ending;
        }
    }
    if (extended) return out;
    if (manualProxy < 0 || hasKey) return CString();
    Log(log, LOG_STATE_MACHINE,
        "CheckProxySettings:: manual proxy setting enabled and o_proxies_on string not defined in pref.js");
    // out still holds the unchanged copy from the first pass; without emptying it the text would
    // be doubled.
    out.Empty();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (static_cast<int>(i) == manualProxy) {
            // When the proxy line is the last one and has no break, the inserted line still needs
            // its own, or both would run together on one line.
            CString ending = lines[i].ending.IsEmpty() ? CString("\n") : lines[i].ending;
            out += CString(kNoProxiesStart) + "localhost, 127.0.0.1, " + kFirefoxException + kNoProxiesEnd + ending;
        }
        out += lines[i].text + lines[i].ending;
    }
    return out;
}

BOOL CheckFirefoxProxySettings(CAppLog* log, BOOL& firefoxRunning, const TrayEnvironment& env)
{
    // Set before the early returns, so the caller gets a defined value on each path.
    firefoxRunning = FALSE;
    Log(log, LOG_STATE_MACHINE, "CheckProxySettings for FireFox START...");
    CString folder = AppDataFolder(env) + "\\Mozilla\\Firefox\\";
    Log(log, LOG_STATE_MACHINE, "CheckProxySettings:: looking for folder %s ...", folder.GetString());
    if (!Exists(folder)) return FALSE;
    Log(log, LOG_STATE_MACHINE, "CheckProxySettings:: This folder exist: %s", folder.GetString());
    CString ini = folder + "profiles.ini";
    char profile[MAX_PATH] = {};
    // A missing file, section or key all give the empty default, so the one test below covers all
    // three.
    GetPrivateProfileStringA("Profile0", "Path", "", profile, sizeof(profile), ini);
    if (!*profile) return FALSE;
    Log(log, LOG_STATE_MACHINE, "CheckProxySettings:: This ini file exist: %s", ini.GetString());
    CString prefsPath = folder + profile + "\\prefs.js";
    if (!Exists(prefsPath)) return FALSE;
    Log(log, LOG_STATE_MACHINE, "CheckProxySettings:: This js file exist: %s", prefsPath.GetString());
    // Taken before the file is read and rewritten, but handed to the caller only once the
    // replacement succeeded.
    BOOL running = IsProcessRunning("firefox.exe");

    CString prefs, changed;
    DWORD error = ERROR_SUCCESS;
    bool ok = ReadWholeFile(prefsPath, prefs, error);
    if (ok) {
        changed = ExtendFirefoxPrefs(prefs, log);
        // Empty means that nothing needs changing: the file is not written and ok stays true.
        if (!changed.IsEmpty()) {
            ok = ReplaceWholeFile(prefsPath, changed, error);
            if (ok) {
                firefoxRunning = running;
                Log(log, LOG_STATE_MACHINE, "CheckProxySettings:: commit the changes to pref.js");
            }
        }
    }
    if (!ok)
        LogAlways(log, LOG_STATE_MACHINE, "CheckProxySettings:: FileException, error msg: %s",
                  SystemMessage(error).GetString());
    Log(log, LOG_STATE_MACHINE, "CheckProxySettings for FireFox END...");
    // TRUE also covers a file that needed no change; FALSE stands for a failed read or
    // replacement, and the early returns give it when a folder, profile or file is absent.
    return ok;
}
