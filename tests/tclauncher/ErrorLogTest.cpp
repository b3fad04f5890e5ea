// The test-command error log: the folder from the registry, the entry's exact lines and separators,
// the file size limit and whole entries when phones fail at the same time.
#include "platform/simdevice/SimDeviceApi.h"
#include "tcutil/TCIStatus.h"
#include "tests/tclauncher/TcLauncherFixture.h"

#include <memory>
#include <regex>
#include <thread>
#include <vector>

namespace tctest {
namespace {

// Writes entries to the test-command error log, directly or through failing commands, and reads
// the numbered log files back from a scratch folder. The fixture installs a simulated device API
// and puts the folder into that API's registry as the value "Filename". Tests then vary the value,
// the files already present or the number of writers. The API must be installed before anything is
// logged and withdrawn before it is destroyed.
constexpr const char* kParentKey = "software\\corvalin\\qtk";
constexpr const char* kKey = "software\\corvalin\\qtk\\ut_tc";
const std::string kStars(51, '*');

// The machine key that names the folder is this program's own, in the simulated backend's registry:
// the other programs of the suite, whose failed commands write the log too, never see it.
class ErrorLog : public TcLibrary {
protected:
    void SetUp() override
    {
        TcLibrary::SetUp();
        m_api = std::make_unique<platform::device::sim::SimDeviceApi>();
        platform::device::SetApi(m_api.get());
        // The log files appear in the scratch folder itself, so the part after the last backslash
        // does not name them.
        SetFilename(std::string(m_dir->Path().GetString()) + "\\0123456789");
    }
    void TearDown() override
    {
        TcLibrary::TearDown();
        platform::device::SetApi(nullptr);
        m_api.reset();
    }
    void SetFilename(const std::string& value)
    {
        using platform::device::sim::SimRegValue;
        std::string error;
        ASSERT_TRUE(m_api->WriteRegistryKey({kKey, {SimRegValue::Text("Filename", value)}}, &error)) << error;
    }
    // RegDeleteKeyA removes a subkey by name from an open parent, so the parent is opened, through
    // the simulated API, and not the key itself.
    void DeleteKey()
    {
        HKEY parent = nullptr;
        ASSERT_EQ(m_api->RegOpenKeyExA(HKEY_LOCAL_MACHINE, kParentKey, 0, KEY_ALL_ACCESS, &parent), ERROR_SUCCESS);
        EXPECT_EQ(RegDeleteKeyA(parent, "ut_tc"), ERROR_SUCCESS);
        RegCloseKey(parent);
    }
    // The number is padded to four digits: 1 reads TCIError0001.log.
    std::string File(int n)
    {
        char name[32];
        wsprintfA(name, "TCIError%04d.log", n);
        return testsupport::ReadFileText(m_dir->File(name));
    }
    // Code and text show up in the entry as "6016, Poll unsuccessful"; the third argument does
    // not.
    static C_TCIStatus Poll()
    {
        C_TCIStatus s;
        s.Set(6016, "Poll unsuccessful", "1");
        return s;
    }

    std::unique_ptr<platform::device::sim::SimDeviceApi> m_api;
};

TEST_F(ErrorLog, AnEntryIsItsTimeCodeAndTextBetweenTwoRowsOfStars)
{
    ASSERT_TRUE(TCIWriteErrorLog(Poll()));
    ASSERT_TRUE(TCIWriteErrorLog(C_TCIStatus(3005, "UNSUPPORTED/INVALID PARAMETER FOR OPCODE")));
    // Line by line: an empty line, stars, the time, code and text, stars; then the next entry.
    const std::string log = File(0);
    std::vector<std::string> lines;
    // Cuts the log at each CR LF and steps over both characters. A tail without them fails the
    // test instead of being dropped.
    for (size_t at = 0; at < log.size();) {
        const size_t end = log.find("\r\n", at);
        ASSERT_NE(end, std::string::npos) << "every line ends in CR LF";
        lines.push_back(log.substr(at, end - at));
        at = end + 2;
    }
    // Two blanks follow the comma after the time, and the day has two digits.
    const std::regex time("<< \\d\\d:\\d\\d:\\d\\d,  [A-Z][a-z]+ \\d\\d, \\d{4} >>");
    const std::vector<std::string> texts = {"6016, Poll unsuccessful",
                                            "3005, UNSUPPORTED/INVALID PARAMETER FOR OPCODE"};
    ASSERT_EQ(lines.size(), 10u) << log;
    for (size_t e = 0; e < 2; ++e) {
        EXPECT_EQ(lines[5 * e], "");
        EXPECT_EQ(lines[5 * e + 1], kStars);
        EXPECT_TRUE(std::regex_match(lines[5 * e + 2], time)) << lines[5 * e + 2];
        EXPECT_EQ(lines[5 * e + 3], texts[e]);
        EXPECT_EQ(lines[5 * e + 4], kStars);
    }
}

// What another program names in the registry of the whole prefix is not this program's folder.
TEST_F(ErrorLog, TheFolderIsTheBackendsMachineKeyNotTheSharedRegistrys)
{
    testsupport::ScratchDir other("tclib-other");
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::string value = std::string(other.Path().GetString()) + "\\0123456789";
    // The size counts the terminating zero, as REG_SZ data should.
    RegSetValueExA(key, "Filename", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(key);
    const bool written = TCIWriteErrorLog(Poll());
    // The shared key is removed before the checks, so that no outcome leaves it behind for other
    // programs.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);
    EXPECT_TRUE(written);
    EXPECT_NE(File(0).find("6016, Poll unsuccessful\r\n"), std::string::npos);
    EXPECT_EQ(GetFileAttributesA(other.File("TCIError0000.log")), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ErrorLog, AFullFileIsLeftAloneAndTheNextOneTakesTheEntry)
{
    // The file is still 50 bytes short of 2,000,000, but the two star rows alone take 106 bytes
    // with their line ends. The entry must go whole into file 1, with file 0 keeping its size.
    const std::string filler(1999950, 'x');
    ASSERT_TRUE(testsupport::WriteFileText(m_dir->File("TCIError0000.log"), filler));
    ASSERT_TRUE(TCIWriteErrorLog(Poll()));
    EXPECT_EQ(File(0).size(), filler.size());
    EXPECT_NE(File(1).find("6016, Poll unsuccessful\r\n"), std::string::npos);
}

TEST_F(ErrorLog, PhonesFailingAtOnceLoseNoEntry)
{
    std::vector<std::thread> phones;
    for (int t = 0; t < 4; ++t)
        phones.emplace_back([] {
            for (int i = 0; i < 25; ++i) TCIWriteErrorLog(Poll());
        });
    for (std::thread& t : phones) t.join();
    const std::string log = File(0);
    const auto count = [&log](const std::string& text) {
        size_t n = 0;
        // Moving on by one character also finds overlapping matches, so a run of more than 51
        // stars would push the count up. Two rows run together are therefore noticed.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    };
    // Four threads write 25 entries each, which makes 100. Matching the closing stars along with
    // the text shows that no other thread's output came between them; two rows an entry give the
    // 200 below.
    EXPECT_EQ(count("6016, Poll unsuccessful\r\n" + kStars), 100u);
    EXPECT_EQ(count(kStars), 200u) << "no other entry, none torn";
}

TEST_F(ErrorLog, AnEntryWaitsForAnotherWriterThatHoldsTheFile)
{
    // Another process's writer keeps the file open, sharing it for reading only, for a moment.
    ASSERT_TRUE(TCIWriteErrorLog(Poll()));
    // The first entry was written so that there is a file to open. Sharing for reading only makes
    // another open for writing fail until this handle is closed.
    HANDLE held = CreateFileA(m_dir->File("TCIError0000.log"), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The handle is let go after 300 ms while the main thread is already trying to write, so the
    // write succeeds only if it outlasts that time.
    std::thread other([held] {
        Sleep(300);
        CloseHandle(held);
    });
    const bool written = TCIWriteErrorLog(C_TCIStatus(3005, "UNSUPPORTED/INVALID PARAMETER FOR OPCODE"));
    other.join();
    EXPECT_TRUE(written);
    EXPECT_NE(File(0).find("3005, UNSUPPORTED/INVALID PARAMETER FOR OPCODE\r\n"), std::string::npos);
}

TEST_F(ErrorLog, FailedCommandsAreLoggedRawCommandsAreNot)
{
    BYTE response[4];
    int length = sizeof(response);
    // No instance 77 exists here, so both calls fail and return a text, but only the first may
    // leave an entry.
    EXPECT_FALSE(Text(TCISendCommand(77, 5, "RDELEM", nullptr, 0, response, &length, 8, 5)).empty());
    EXPECT_FALSE(Text(TCISendRawCommand(77, 5, response, 1, response, &length, 8, 5)).empty());
    const std::string log = File(0);
    EXPECT_NE(log.find("13001, TCI instance not found\r\n"), std::string::npos);
    // Searches again just behind the first match; finding nothing proves a single entry.
    EXPECT_EQ(log.find("13001", log.find("13001") + 1), std::string::npos);  // one entry, the command's
}

TEST_F(ErrorLog, WithoutAUsableFilenameNothingIsWritten)
{
    // Two ways to have no folder: a value too short to hold one, and then no key at all.
    SetFilename("short");
    EXPECT_FALSE(TCIWriteErrorLog(Poll()));
    DeleteKey();
    EXPECT_FALSE(TCIWriteErrorLog(Poll()));
    BYTE response[4];
    int length = sizeof(response);
    // The caller still gets the command's own error when the log cannot be written.
    EXPECT_EQ(Text(TCISendCommand(77, 5, "RDELEM", nullptr, 0, response, &length, 8, 5)),
              "13001,TCI instance not found,1");
    EXPECT_EQ(GetFileAttributesA(m_dir->File("TCIError0000.log")), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace tctest
