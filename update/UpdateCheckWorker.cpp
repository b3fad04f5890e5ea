// The update-check worker: asks the SRP service for a newer driver package and a newer tray program,
// downloads what it finds into this run's own folder, unpacks archives with the extractor of the
// program folder, and hands the main dialog exactly one final result through the mailbox.
#include "update/SrpClient.h"

#include "tray/HttpDownload.h"
#include "update/DownloadFolder.h"
#include "update/ProcessLauncher.h"

#include <cstdlib>

namespace {

// Runs one update check on a worker thread and turns its outcome into posted results.
// StartUpdateCheck stores the two switches and starts UpdateCheckThread, which tests the
// connection, runs the enabled checks and passes the address of a found update to PrepareDownload;
// that downloads it, unpacks it if needed and posts the ready result. PostResult leaves each
// result in the mailbox, and TakeUpdateResult collects it by cookie. The downloads of one run
// share a folder, and the stop handle reaches both the download and the wait for the extractor.
struct DownloadTexts {
    const char* start;
    const char* downloaded;
    const char* failed;
};
const DownloadTexts kDriverTexts = {
    "INFO: Not the latest driver version, downloading the latest driver package.",
    "INFO: The latest driver package has been downloaded. Please wait for installation!",
    "There is an error during downloading driver package.",
};
const DownloadTexts kProgramTexts = {
    "INFO: Not the latest Tidecall version, downloading the latest Tidecall file.",
    "INFO: The latest Tidecall has been downloaded. Please wait for installation!",
    "There is an error during downloading Tidecall installation file.",
};

// Counts as network trouble whatever is not a file, disk or cancel error. DownloadFile tests the
// connection again for these, while a cancelled download gets just the first log line.
bool IsInternetError(tray::DownloadError e)
{
    return e != tray::DownloadError::File && e != tray::DownloadError::DiskFull && e != tray::DownloadError::Cancelled;
}

// A string value of the key, read in the given registry view; "" when missing.
CString ReadVersionValue(const RegLocation& key, REGSAM view, bool& opened)
{
    HKEY h = nullptr;
    opened = RegOpenKeyExA(key.root, key.subkey, 0, KEY_READ | view, &h) == ERROR_SUCCESS;
    if (!opened) return CString();
    UniqueHKey owned(h);
    char text[261] = {};
    // One byte is held back so the zero-filled buffer stays terminated even if the stored data has
    // no final zero. A value longer than 260 bytes makes the query fail and reads as missing.
    DWORD size = sizeof(text) - 1;
    DWORD type = 0;
    if (RegQueryValueExA(h, "Version", nullptr, &type, reinterpret_cast<BYTE*>(text), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return CString();
    return text;
}

CString WithoutExtension(const CString& name)
{
    // Cuts at the last dot, unless that is the first character: "pack.1.zip" gives "pack.1", while
    // ".zip" stays whole.
    int dot = name.ReverseFind('.');
    return dot > 0 ? name.Left(dot) : name;
}

}  // namespace

BOOL CSrpClient::StartUpdateCheck(int driverCheck, int programCheck)
{
    // The switches below are written only when no worker is running and before the next one
    // starts, so the thread can read them without a lock.
    if (m_worker.IsRunning()) return FALSE;
    m_worker.Join(0);
    m_nDriverCheck = driverCheck;
    m_nAPCheck = programCheck;
    return m_worker.Start([this](HANDLE) { return UpdateCheckThread(); }) ? TRUE : FALSE;
}

bool CSrpClient::TakeUpdateResult(LPARAM cookie, UpdateFinish& finish)
{
    // Taking a result removes it from the mailbox, so a second call with the same cookie returns
    // false.
    return m_results.Take(cookie, finish);
}

void CSrpClient::PostResult(int result, const CString& name, const CString& path)
{
    UpdateFinish finish;
    finish.result = result;
    finish.name = name;
    finish.path = path;
    m_results.Post(m_hOwnerWnd, UpdateMessages().finishCheckForUpdates, static_cast<WPARAM>(result), finish);
}

// Returns -1, 0 or 1 by comparing the dotted parts as numbers from the left, after dropping a "DD"
// prefix in either case. A side that has run out of parts counts as 0, so "DD01.02" equals
// "1.2.0", and "1.10" is above "1.9" because 10 exceeds 9.
int CSrpClient::CompareDriverVersions(const CString& a, const CString& b)
{
    auto strip = [](const CString& v) { return v.Left(2).CompareNoCase("DD") == 0 ? v.Mid(2) : v; };
    CString x = strip(a);
    CString y = strip(b);
    int i = 0;
    int j = 0;
    while (i < x.GetLength() || j < y.GetLength()) {
        unsigned long px = std::strtoul(x.Mid(i).SpanExcluding("."), nullptr, 10);
        unsigned long py = std::strtoul(y.Mid(j).SpanExcluding("."), nullptr, 10);
        if (px != py) return px < py ? -1 : 1;
        int dx = x.Find('.', i);
        int dy = y.Find('.', j);
        i = dx < 0 ? x.GetLength() : dx + 1;
        j = dy < 0 ? y.GetLength() : dy + 1;
    }
    return 0;
}

// Pads one-character parts with a zero and puts "DD" in front, in place: "1.2.10" becomes
// "DD01.02.10". Pass a bare version, as a prefix already present would be kept and a second one
// added.
void CSrpClient::NormalizeDriverVersion(CString& version)
{
    CString out;
    int start = 0;
    for (;;) {
        int dot = version.Find('.', start);
        CString part = dot < 0 ? version.Mid(start) : version.Mid(start, dot - start);
        out += (start ? "." : "") + (part.GetLength() == 1 ? "0" + part : part);
        if (dot < 0) break;
        start = dot + 1;
    }
    version = "DD" + out;
}

BOOL CSrpClient::GetInstalledDriverVersion()
{
    bool opened = false;
    CString installation = ReadVersionValue(m_env.driverInstallationKey, 0, opened);
    // The 64-bit view is tried only when the key cannot be opened at all. A key that opens without
    // a usable Version keeps the empty text and becomes "0.0.0" below.
    if (!opened) installation = ReadVersionValue(m_env.driverInstallationKey, KEY_WOW64_64KEY, opened);
    CString msm = ReadVersionValue(m_env.driverMsmKey, 0, opened);
    if (installation.IsEmpty()) installation = "0.0.0";
    if (msm.IsEmpty()) msm = "0.0.0";
    NormalizeDriverVersion(installation);
    NormalizeDriverVersion(msm);
    // The higher of the two versions counts as installed; when they are equal, the installation
    // key's text is kept.
    m_strDriverVersion = CompareDriverVersions(installation, msm) >= 0 ? installation : msm;
    return TRUE;
}

void CSrpClient::QuotePath(CString& path)
{
    path = QuoteArgument(path);
}

BOOL CSrpClient::DownloadFile(const CString& address, const CString& folder, CString* savedPath)
{
    CString path = folder + "\\" + SafeFileName(address);
    tray::DownloadOptions options = m_env.InstallerDownload(m_stop.get());
    tray::DownloadOutcome got = tray::DownloadUrlToFileEx(address, path, options);
    if (got.ok()) {
        if (savedPath) *savedPath = path;
        return TRUE;
    }
    LogAlways(m_pLog, LOG_SRP, "Download of <%s> refused: %s (HTTP status %lu)", address.GetString(),
              tray::DownloadErrorName(got.error), static_cast<unsigned long>(got.httpStatus));
    if (got.error == tray::DownloadError::File) {
        LogAlways(m_pLog, LOG_SRP, "Failed to open file <%s> for writing", path.GetString());
    } else if (got.error == tray::DownloadError::DiskFull) {
        LogAlways(m_pLog, LOG_SRP, "No enough disk space.");
    } else if (IsInternetError(got.error)) {
        TestConnection(m_env.connectionTestUrl);
        LogAlways(m_pLog, LOG_SRP, "Internet Exception <%d>.", static_cast<int>(got.systemError));
    }
    return FALSE;
}

BOOL CSrpClient::ExtractArchive(const CString& programFolder, const CString& archive, const CString& outputFolder)
{
    LaunchRequest request;
    request.program = (programFolder.IsEmpty() ? CString() : programFolder + "\\") + "sevenza.exe";
    // QuotePath changes its argument in place, so the constant parameters are copied first.
    CString archiveArg = archive;
    QuotePath(archiveArg);
    request.arguments = "x -aoa " + archiveArg;
    if (!outputFolder.IsEmpty()) {
        CString outputArg = outputFolder;
        QuotePath(outputArg);
        request.arguments += " -o" + outputArg;
    }
    request.window = LaunchWindow::None;
    CString commandLine;
    UniqueHandle process = StartProgram(request, commandLine);
    DWORD exitCode = 1;
    if (process) {
        WaitOutcome waited = WaitForProgram(process.get(), m_env.extractTimeoutMs, m_stop.get(), exitCode);
        if (waited != WaitOutcome::Ended) {
            TerminateProcess(process.get(), 1);  // a hung extractor must not hold the update
            // TerminateProcess does not wait for the process to end, so this gives it up to five
            // seconds to go. The exit code is then set to failure, whatever the earlier wait
            // stored.
            WaitForSingleObject(process.get(), 5000);
            exitCode = 1;
        }
    }
    if (process && exitCode == 0) return TRUE;
    LogAlways(m_pLog, LOG_SRP, "%s", ("Error with: " + commandLine).GetString());
    return FALSE;
}

// Downloads one update and posts readyResult when its installer is in place; FALSE otherwise (nothing
// posted: the caller decides what comes next).
BOOL CSrpClient::PrepareDownload(const CString& address, int readyResult)
{
    const DownloadTexts& texts = readyResult == UPDATE_DRIVER_READY ? kDriverTexts : kProgramTexts;
    Log(m_pLog, LOG_SRP, "%s", texts.start);
    // The folder is created on first need, since UpdateCheckThread empties the name at the start
    // of a run. A program download that follows a failed driver download reuses it.
    if (m_runFolder.IsEmpty()) m_runFolder = CreateRunFolder(m_env);
    CString saved;
    if (m_runFolder.IsEmpty() || !DownloadFile(address, m_runFolder, &saved)) {
        LogAlways(m_pLog, LOG_SRP, "%s", texts.failed);
        return FALSE;
    }
    Log(m_pLog, LOG_SRP, "%s", texts.downloaded);
    CString name = SafeFileName(address);
    // An MSI is reported as it was saved; anything else is handled as an archive and must unpack
    // before it is reported.
    if (IsMsiAddress(address)) {
        PostResult(readyResult, name, saved);
        return TRUE;
    }
    if (!ExtractArchive(m_strAppFolder, saved, m_runFolder)) {
        LogAlways(m_pLog, LOG_SRP, "Can not extract driver file from <%s>", saved.GetString());
        return FALSE;
    }
    // Failing to delete the archive is logged but does not fail the update, because the unpacked
    // files are already in place.
    if (!DeleteFileW(AnsiToWide(saved).c_str()))
        LogAlways(m_pLog, LOG_SRP, "File <%s> cannot be removed", saved.GetString());
    // What was unpacked is reported under the archive's name less its extension: "pack.zip" is
    // posted as "pack" inside the run folder.
    CString unpacked = WithoutExtension(name);
    PostResult(readyResult, unpacked, m_runFolder + "\\" + unpacked);
    return TRUE;
}

DWORD CSrpClient::UpdateCheckThread()
{
    m_runFolder.Empty();
    if (!TestConnection(m_env.connectionTestUrl)) {
        PostResult(UPDATE_NO_NETWORK);
        return 0;
    }
    // Only a successful CoInitialize may be balanced by CoUninitialize, so the outcome is kept for
    // the end of the run. The early return above comes before this call and has nothing to undo.
    bool entered = SUCCEEDED(CoInitialize(nullptr));
    // Both start as "no update", so a check that is disabled or skipped for lack of hardware
    // information cannot lead to a download.
    BOOL driverNoUpdate = TRUE;
    BOOL programNoUpdate = TRUE;
    BOOL answered = FALSE;
    if (m_nDriverCheck != 1) {
        Log(m_pLog, LOG_SRP, "Driver check disabled.");
    } else {
        Log(m_pLog, LOG_SRP, "Driver check enabled.");
        if (m_strOS.IsEmpty() || m_strHardware.IsEmpty()) {
            Log(m_pLog, LOG_SRP,
                "Tidecall will not verify driver version because of shortage of hareware information.");
        } else {
            GetInstalledDriverVersion();
            Log(m_pLog, LOG_SRP, "Current Driver version is: %s", m_strDriverVersion.GetString());
            driverNoUpdate = CheckDriverVersion(answered);
            if (!answered) LogAlways(m_pLog, LOG_SRP, "Failed to check driver version.");
        }
    }
    if (m_nAPCheck != 1) {
        Log(m_pLog, LOG_SRP, "AP check disabled.");
    } else {
        Log(m_pLog, LOG_SRP, "AP check enabled.");
        programNoUpdate = CheckApVersion(answered);
        if (!answered) LogAlways(m_pLog, LOG_SRP, "Failed to check Tidecall client version.");
    }
    if (driverNoUpdate && programNoUpdate) {
        Log(m_pLog, LOG_SRP, "No Update Available");
        PostResult(UPDATE_NONE);
    } else {
        Log(m_pLog, LOG_SRP, "Update found");
        PostResult(UPDATE_DOWNLOADING);
        // A prepared driver ends the run: a program update found with it waits for the next one.
        bool done = !driverNoUpdate && PrepareDownload(m_strDriverURL, UPDATE_DRIVER_READY);
        // Reached with done false when the driver download failed or there was no driver update.
        // With no program update either to fall back on, the run ends as failed; otherwise the
        // program is tried, and failure is posted only if that fails too.
        if (!done && programNoUpdate)
            PostResult(UPDATE_DOWNLOAD_FAILED);
        else if (!done && !PrepareDownload(m_strAPURL, UPDATE_PROGRAM_READY))
            PostResult(UPDATE_DOWNLOAD_FAILED);
    }
    if (entered) CoUninitialize();
    return 0;
}
