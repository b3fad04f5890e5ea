// The update-check worker end to end over loopback: the SOAP peer names the updates, the download
// server serves them, our extractor unpacks archives from a program folder with a blank in its path;
// exactly one final result reaches the main dialog's window. Also the signature check that every
// downloaded program or installer passes before it runs.
#include "tests/update/UpdateTestEnv.h"
#include "update/DownloadFolder.h"
#include "update/SignatureCheck.h"
#include "update/SrpClient.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::PeerProcess;
using updatetest::RecordingHost;
using updatetest::SignedFixture;
using updatetest::UpdateTestEnv;

// Initialising this namespace-scope pointer runs the registration before main, so googletest sets
// up the test root ahead of the first test and takes it down after the last. Googletest owns the
// object after the call and deletes it itself; nothing here may delete it.
const ::testing::Environment* const g_root = ::testing::AddGlobalTestEnvironment(new updatetest::TrustedTestRoot);

// Builds the package format the extractor copy unpacks: a marker line, the entry name, the content
// size in bytes, then the content with no newline added. Archive("drv", "abc") gives
// "HALVANE-ARCHIVE\ndrv\n3\nabc". As the size is stated, the content may itself hold newlines.
std::string Archive(const char* name, const std::string& content)
{
    return "HALVANE-ARCHIVE\n" + std::string(name) + "\n" + std::to_string(content.size()) + "\n" + content;
}

// A test first calls Serve, which scripts and starts the SOAP peer, and then Run, which drives one
// client to its final result. Serve asks the download server for addresses, so it relies on SetUp
// having started that server. Changes to t.env belong before Run, which passes it to the new
// client, and after Serve where they override what Serve sets.
class Worker : public ::testing::Test {
protected:
    // A failed ASSERT here returns from SetUp alone, but googletest then skips the test body, so
    // no test runs with a missing server or extractor.
    void SetUp() override
    {
        // The same bytes stand behind the good packages, plain or archived. A test can therefore
        // compare the file at ready.path with this string, whichever way it got there.
        installer = testsupport::ReadFileText(SignedFixture("signed.exe"));
        ASSERT_FALSE(installer.empty());
        CreateDirectoryA(t.File("srv"), nullptr);
        Put("Driver.msi", installer);
        Put("DRIVER2.MSI", installer);
        Put("App.msi", installer);
        Put("drv.7z", Archive("drv", installer));
        // This file lacks the marker line that Archive writes, so unpacking fails; the next one
        // carries a marker of its own that keeps the extractor running until it is ended.
        Put("bad.7z", "not an archive");
        Put("hang.7z", "HALVANE-ARCHIVE-HANG");
        // The extractor goes into the folder that Run hands to the client as its program folder,
        // under the name the worker starts. The archive test checks that full path in the recorded
        // command line.
        ASSERT_TRUE(updatetest::CopyTool("tinyextract.exe", t.File("sevenza.exe")));
        // The root is quoted because the test folder has a blank in its path; unquoted, the server
        // would see two arguments.
        ASSERT_TRUE(files.Start(testsupport::ToolPath("downloadserver.exe"), "--root \"" + t.File("srv").str() + "\""));
        // A child process inherits the environment as it is at its start, so the variable must be
        // set before Run lets the worker start the extractor.
        SetEnvironmentVariableA("HALVANE_RECORDER_LOG", t.File("recorded.txt"));
    }
    // A null value deletes the variable, so later tests in this process do not pass it on to their
    // children.
    void TearDown() override { SetEnvironmentVariableA("HALVANE_RECORDER_LOG", nullptr); }
    // Names are relative to srv, which SetUp must have created first. Put("App.msi", ...) is what
    // the tests then request as "/files/App.msi".
    void Put(const char* name, const std::string& bytes) { t.Write((std::string("srv\\") + name).c_str(), bytes); }

    // The SRP peer answers the driver check with driverPath and the program check with programPath
    // ("" for no update).
    void Serve(const std::string& driverPath, const std::string& programPath)
    {
        // Makes one section of the peer's script. For the driver it is [05] with opcode=55 and
        // params=DeviceDriverVersion_URL=<address>;DeviceDriverVersion=9.9. With an empty path the
        // version stays 9.9 and the address alone is empty, so it is the missing address that
        // means "no update".
        auto op = [&](const char* opcode, const char* fungrpOpcode, const char* urlName, const char* versionName,
                      const std::string& path) {
            std::string url = path.empty() ? "" : files.Url(path.c_str());
            return std::string("[") + opcode + "]\nfungrp=04\nopcode=" + fungrpOpcode + "\nstatus=00\nmessage=05\n" +
                   "params=" + urlName + "=" + url + ";" + versionName + "=9.9\n";
        };
        // The script must be on disk before the peer starts, since the peer gets its path on the
        // command line. A test that calls Serve again stops the old peer first.
        t.Write("script.ini", op("05", "55", "DeviceDriverVersion_URL", "DeviceDriverVersion", driverPath) +
                                  op("08", "56", "ConsumerClienturl", "ConsumerClientVersion", programPath));
        ASSERT_TRUE(
            soap.Start(testsupport::ToolPath("srppeer.exe"), "--script \"" + t.File("script.ini").str() + "\""));
        // The same peer answers the connection test and the SOAP calls. Both addresses are set
        // before Run creates the client that uses them.
        t.env.connectionTestUrl = soap.Url("/RtVersion.ini").c_str();
        t.SetString(t.env.tray.productKey, "EndPointURL", soap.Url("/srp").c_str());
    }

    // Runs one worker and returns its results in order, up to and including the final one.
    std::vector<UpdateFinish> Run(int driverCheck, int programCheck, const char* os = nullptr)
    {
        client = std::make_unique<CSrpClient>(host.OwnerWindow(), &t.log, t.Folder(), "3.2.1", t.env);
        // Null keeps the system text the client found for itself, while "" replaces it with an
        // empty one. It has to be replaced before the check starts.
        if (os) client->m_strOS = os;
        EXPECT_TRUE(client->StartUpdateCheck(driverCheck, programCheck));
        std::vector<UpdateFinish> results;
        testsupport::PumpUntil(
            [&] {
                // The message carries the code in wParam and a reference to the full result in
                // lParam, which TakeUpdateResult turns into f. Other messages are dropped. The two
                // codes must agree.
                for (const RecordingHost::Posted& p : host.TakePosted()) {
                    UpdateFinish f;
                    if (p.id == UpdateMessages().finishCheckForUpdates && client->TakeUpdateResult(p.lParam, f)) {
                        EXPECT_EQ(static_cast<WPARAM>(f.result), p.wParam);
                        results.push_back(f);
                    }
                }
                // UPDATE_DOWNLOADING is a progress report, so pumping goes on after it; any other
                // code ends the run.
                return !results.empty() && results.back().result != UPDATE_DOWNLOADING;
            },
            60000);
        return results;
    }
    // Reduces the results to their codes, so one comparison checks their number, order and values
    // together.
    static std::vector<int> Codes(const std::vector<UpdateFinish>& results)
    {
        std::vector<int> codes;
        for (const UpdateFinish& f : results) codes.push_back(f.result);
        return codes;
    }
    std::string Recorded() const { return t.Read("recorded.txt"); }

    UpdateTestEnv t;
    RecordingHost host;
    PeerProcess files;
    PeerProcess soap;
    // Declared after t and host, so it is destroyed before them. The client holds a pointer to
    // t.log and was given the host's window; moving it above them would let it outlive both.
    std::unique_ptr<CSrpClient> client;
    std::string installer;
};

TEST_F(Worker, ChecksSwitchedOffOrWithoutSystemTextsFindNoUpdate)
{
    Serve("/files/Driver.msi", "/files/App.msi");
    EXPECT_EQ(Codes(Run(0, 0)), std::vector<int>{UPDATE_NONE});
    EXPECT_TRUE(t.Logged("[SRP] Driver check disabled."));
    EXPECT_TRUE(t.Logged("[SRP] AP check disabled."));
    EXPECT_TRUE(t.Logged("[SRP] No Update Available"));

    // The driver check is switched on here but has an empty system text, so it is skipped and the
    // run still ends with UPDATE_NONE.
    EXPECT_EQ(Codes(Run(1, 0, "")), std::vector<int>{UPDATE_NONE});
    EXPECT_TRUE(t.Logged("because of shortage of hareware information."));
    EXPECT_EQ(t.Read("requests.txt"), "");  // no driver request went out
}

TEST_F(Worker, NoNetworkIsTheOnlyResult)
{
    Serve("/files/Driver.msi", "");
    // This must follow Serve, which sets the same field. The peer still offers a driver, so the
    // single result shows that the worker gave up at the connection test.
    t.env.connectionTestUrl = "http://127.0.0.1:1/RtVersion.ini";
    EXPECT_EQ(Codes(Run(1, 1)), std::vector<int>{UPDATE_NO_NETWORK});
}

TEST_F(Worker, AnMsiIsReadyAsItCameWhateverTheCaseOfItsExtension)
{
    for (const char* path : {"/files/Driver.msi", "/files/DRIVER2.MSI"}) {
        SCOPED_TRACE(path);
        soap.Stop();
        // Both updates are on offer, yet the expected codes name the driver alone: a driver that
        // is ready ends the run without the program.
        Serve(path, "/files/App.msi");
        std::vector<UpdateFinish> results = Run(1, 1);
        // ASSERT, not EXPECT, because back() below needs a result to be there.
        ASSERT_EQ(Codes(results), (std::vector<int>{UPDATE_DOWNLOADING, UPDATE_DRIVER_READY}));
        const UpdateFinish& ready = results.back();
        // "/files/" has 7 characters, so Mid(7) of "/files/DRIVER2.MSI" is "DRIVER2.MSI": the name
        // keeps the case the server gave it.
        EXPECT_EQ(ready.name, CString(path).Mid(7));
        EXPECT_EQ(testsupport::ReadFileText(ready.path), installer);
        // In a run folder of our own, under the download root.
        EXPECT_EQ(ready.path.Left(DownloadRoot(t.env).GetLength() + 1), DownloadRoot(t.env) + "\\");
        EXPECT_EQ(Recorded().find("sevenza"), std::string::npos);  // nothing to unpack
    }
}

TEST_F(Worker, AnArchiveIsUnpackedFromAProgramFolderWithABlankAndRemoved)
{
    Serve("/files/drv.7z", "");
    std::vector<UpdateFinish> results = Run(1, 1);
    ASSERT_EQ(Codes(results), (std::vector<int>{UPDATE_DOWNLOADING, UPDATE_DRIVER_READY}));
    const UpdateFinish& ready = results.back();
    EXPECT_EQ(ready.name, "drv");
    EXPECT_EQ(testsupport::ReadFileText(ready.path), installer);
    // The unpacked file lies in the folder the archive was downloaded to, so this folder also
    // serves to show that the archive is gone and to rebuild the command line.
    CString folder = ready.path.Left(ready.path.ReverseFind('\\'));
    EXPECT_EQ(GetFileAttributesA(folder + "\\drv.7z"), INVALID_FILE_ATTRIBUTES);
    // Guards the premise of the test: without a blank in the path the quotes below would prove
    // nothing.
    ASSERT_NE(t.Folder().Find(' '), -1);
    // Started by its full path, every path in quotes.
    std::string expected = "sevenza.exe|-|\"" + t.File("sevenza.exe").str() + "\" x -aoa \"" + folder.str() +
                           "\\drv.7z\" -o\"" + folder.str() + "\"\n";
    // The whole record is compared, so a second start of the extractor would fail the test too.
    // The switch -aoa overwrites existing files without asking, which a process with nobody to
    // answer needs.
    EXPECT_EQ(Recorded(), expected);
}

TEST_F(Worker, AFailedDriverGivesWayToTheProgramUpdate)
{
    // The codes show that UPDATE_DOWNLOADING is reported once per run, even when the worker goes
    // on from a failed driver to the program. UPDATE_DOWNLOAD_FAILED comes when neither is left.
    // The unpacking message says "driver file" for a program archive as well.
    const struct {
        const char* name;
        const char* driver;
        const char* program;
        std::vector<int> codes;
        const char* logged;
    } cases[] = {
        {"archive that does not unpack",
         "/files/bad.7z",
         "/files/App.msi",
         {UPDATE_DOWNLOADING, UPDATE_PROGRAM_READY},
         "Can not extract driver file from <"},
        {"driver not found",
         "/status/404/Driver.msi",
         "/files/App.msi",
         {UPDATE_DOWNLOADING, UPDATE_PROGRAM_READY},
         "There is an error during downloading driver package."},
        {"driver not found, no program",
         "/status/404/Driver.msi",
         "",
         {UPDATE_DOWNLOADING, UPDATE_DOWNLOAD_FAILED},
         "There is an error during downloading driver package."},
        {"both cut short",
         "/short/Driver.msi",
         "/short/App.msi",
         {UPDATE_DOWNLOADING, UPDATE_DOWNLOAD_FAILED},
         "There is an error during downloading Tidecall installation file."},
        {"program archive broken",
         "",
         "/files/bad.7z",
         {UPDATE_DOWNLOADING, UPDATE_DOWNLOAD_FAILED},
         "Can not extract driver file from <"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        soap.Stop();
        Serve(c.driver, c.program);
        std::vector<UpdateFinish> results = Run(1, 1);
        EXPECT_EQ(Codes(results), c.codes);
        EXPECT_TRUE(t.Logged(c.logged));
        if (results.back().result == UPDATE_PROGRAM_READY) {
            EXPECT_EQ(results.back().name, "App.msi");
        }
    }
}

TEST_F(Worker, AHungExtractorIsEndedByItsTimeLimit)
{
    // Set before Run creates the client. With no program on offer, ending the extractor leaves
    // nothing to try, so the run finishes as a failed download.
    t.env.extractTimeoutMs = 1500;
    Serve("/files/hang.7z", "");
    ULONGLONG start = GetTickCount64();
    EXPECT_EQ(Codes(Run(1, 1)), (std::vector<int>{UPDATE_DOWNLOADING, UPDATE_DOWNLOAD_FAILED}));
    // Ten times the limit leaves room for a slow machine, yet stays well below the 60 s after
    // which Run itself would give up.
    EXPECT_LT(GetTickCount64() - start, 15000u);
    EXPECT_TRUE(t.Logged("[SRP] Error with: \""));
}

// A stop ends a SOAP exchange that waits for a silent service at once, even with the connector's long
// time-out: the call that waits is left to WinINet's own thread.
TEST_F(Worker, DestroyingTheClientEndsARunningCheckAtOnce)
{
    t.env.soapTimeoutMs = 300000;
    // Written by hand because Serve scripts a peer that answers; this section makes the peer keep
    // silent on the driver request.
    t.Write("script.ini", "[05]\nmode=silent\n");
    ASSERT_TRUE(soap.Start(testsupport::ToolPath("srppeer.exe"), "--script \"" + t.File("script.ini").str() + "\""));
    t.env.connectionTestUrl = soap.Url("/RtVersion.ini").c_str();
    t.SetString(t.env.tray.productKey, "EndPointURL", soap.Url("/srp").c_str());
    client = std::make_unique<CSrpClient>(host.OwnerWindow(), &t.log, t.Folder(), "3.2.1", t.env);
    ASSERT_TRUE(client->StartUpdateCheck(1, 0));
    // Gives the worker time to pass the connection test and get into the SOAP call. Without the
    // pause the client might be stopped before there is an exchange to interrupt.
    testsupport::PumpFor(1000);
    ULONGLONG start = GetTickCount64();
    client.reset();
    EXPECT_LT(GetTickCount64() - start, 60000u);  // not the 300 s time-out
}

TEST(DownloadNames, ServerNamesAreReducedToSafeOnes)
{
    // The name is what follows the last slash, without query or fragment. Escapes are not decoded:
    // "..%5C..%5Cevil name!.msi" loses the percent signs, the blank and the "!", its leading dots
    // go and the inner ".." shrinks to ".", leaving "5C.5Cevilname.msi". When nothing usable
    // remains, as for "..", the name is "download". The last extension decides about msi, so
    // "x.msi.exe" is none.
    const struct {
        const char* url;
        const char* name;
        bool msi;
    } cases[] = {
        {"http://h/a/Driver.msi", "Driver.msi", true},
        {"http://h/a/DRIVER.MSI?x=1#f", "DRIVER.MSI", true},
        {"http://h/a/pkg.7z", "pkg.7z", false},
        {"http://h/a/..%5C..%5Cevil name!.msi", "5C.5Cevilname.msi", true},
        {"http://h/a/..", "download", false},
        {"http://h/a/", "download", false},
        {"http://h/a/x.msi.exe", "x.msi.exe", false},
        {"http://h/a/C:\\Windows\\evil.msi", "CWindowsevil.msi", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SafeFileName(c.url), c.name) << c.url;
        EXPECT_EQ(IsMsiAddress(c.url), c.msi) << c.url;
    }
}

TEST(Signature, OnlyAnIntactFileOfAnAcceptedTrustedSignerPasses)
{
    CString thumbprint = testsupport::ReadFileText(SignedFixture("signer.sha1")).c_str();
    // Trims white space, such as a line end from the file, which would otherwise become part of
    // the list entry and spoil the match.
    thumbprint.Trim();
    // The accepted text is a list separated by semicolons, whose entries may be a signer's name,
    // the beginning of it, or a certificate thumbprint. A valid signature is not enough:
    // signed.exe is refused when the list names somebody else.
    const struct {
        const char* file;
        CString accepted;
        BOOL ok;
        const char* reason;
    } cases[] = {
        {"signed.exe", "Corvalin", TRUE, ""},
        {"signed.exe", "Someone;" + thumbprint, TRUE, ""},
        {"signed.exe", "Corvalin Test Signer", TRUE, ""},
        {"signed.exe", "Microsoft Corporation", FALSE, "not accepted"},
        {"other.exe", "Corvalin", FALSE, "not accepted"},
        {"lookalike.exe", "Corvalin", FALSE, "signer not trusted"},         // the maker's name, no trusted root
        {"webserver.exe", "Corvalin", FALSE, "not made for signing code"},  // trusted, for web servers only
        {"fullwidth.exe", "Corvalin", FALSE, "not accepted"},               // a full-width first letter
        {"signed.exe", "corvalin", TRUE, ""},                               // ASCII letters in any case
        {"signed.exe", "CORVALIN TEST signer", TRUE, ""},
        {"fullwidth.exe", "corvalin", FALSE, "not accepted"},
        {"accented.exe", "Corval\xEDn", FALSE, "not accepted"},  // only ASCII letters fold: not U+00CD to U+00ED
        {"accented.exe", "Corval\xCDn", TRUE, ""},
        {"tampered.exe", "Corvalin", FALSE, "no valid signature"},
        {"unsigned.exe", "Corvalin", FALSE, "no valid signature"},
    };
    for (const auto& c : cases) {
        // A new object and reason for each case, so nothing carries over from the one before.
        CVerifiedFile file;
        CString reason;
        EXPECT_EQ(file.Open(SignedFixture(c.file), c.accepted, reason), c.ok) << c.file << " " << reason.GetString();
        EXPECT_NE(reason.Find(c.reason), -1) << c.file << ": " << reason.GetString();
        // A refused file must not stay open, or the caller could go on to use it.
        EXPECT_EQ(file.IsOpen(), c.ok == TRUE);
    }
}

TEST(Signature, AVerifiedFileCannotBeChangedWhileItIsHeld)
{
    UpdateTestEnv t;
    // Works on a copy, because the test ends by deleting the file.
    CString copy = t.File("setup.msi");
    ASSERT_TRUE(CopyFileA(SignedFixture("signed.exe"), copy, FALSE));
    CVerifiedFile file;
    CString reason;
    ASSERT_TRUE(file.Open(copy, "Corvalin", reason)) << reason.GetString();
    // The writer itself shares reading and writing, so the refusal comes from the handle that
    // CVerifiedFile holds, which does not share write access.
    UniqueHandle writer(
        CreateFileA(copy, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_FALSE(writer);
    EXPECT_FALSE(DeleteFileA(copy));
    EXPECT_FALSE(MoveFileExA(t.File("other.bin"), copy, MOVEFILE_REPLACE_EXISTING));
    // This open shares reading alone, so it could not succeed if the held handle had write access.
    UniqueHandle reader(CreateFileA(copy, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(reader);  // the installer that runs it can still read it
    // The reader does not share deletion and would block the delete below, so it goes first. The
    // delete then shows that Close gave up the hold.
    reader.reset();
    file.Close();
    EXPECT_TRUE(DeleteFileA(copy));
}

}  // namespace
