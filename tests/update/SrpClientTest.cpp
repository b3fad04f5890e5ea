// The SRP client against the loopback SOAP peer (tools/srppeer): the exact requests, every kind of
// reply of the version checks and the warranty query, and the failures with their result codes.
#include "tests/update/UpdateTestEnv.h"
#include "update/SoapMessage.h"
#include "update/SrpClient.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::PeerProcess;
using updatetest::UpdateTestEnv;

const char* kDriverOk =
    "fungrp=04\nopcode=55\nstatus=00\nmessage=05\n"
    "params=DeviceDriverVersion_URL=http://127.0.0.1/drv.msi;DeviceDriverVersion=DD05.10.03\n";

class Srp : public ::testing::Test {
protected:
    void SetUp() override { CoInitialize(nullptr); }
    void TearDown() override
    {
        client.reset();
        CoUninitialize();
    }
    // Starts the peer with the script and makes a client that talks to it.
    void Serve(const std::string& script, bool endpoint = true)
    {
        ASSERT_TRUE(t.Write("script.ini", script));
        ASSERT_TRUE(peer.Start(
            testsupport::ToolPath("srppeer.exe"),
            "--script \"" + t.File("script.ini").str() + "\" --record \"" + t.File("requests.txt").str() + "\""));
        t.env.connectionTestUrl = peer.Url("/RtVersion.ini").c_str();
        if (endpoint) t.SetString(t.env.tray.productKey, "EndPointURL", peer.Url("/srp").c_str());
        client = std::make_unique<CSrpClient>(nullptr, &t.log, t.Folder(), "3.2.1", t.env);
        client->m_strDriverVersion = "DD05.06.03";
    }
    // The next case of a table: a new peer with the script, an empty log and no requests yet.
    void ServeAfresh(const std::string& script)
    {
        t.Write("HalvaneLog.txt", "");
        DeleteFileA(t.File("requests.txt"));
        peer.Stop();
        Serve(script);
    }
    std::vector<std::string> Requests()
    {
        std::vector<std::string> posts;
        std::string text = t.Read("requests.txt");
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            if (text.compare(start, 5, "POST ") == 0) posts.push_back(text.substr(start, end - start));
        return posts;
    }

    UpdateTestEnv t;
    PeerProcess peer;
    std::unique_ptr<CSrpClient> client;
};

TEST_F(Srp, DriverCheckSendsItsRequestAndReadsTheAnswer)
{
    Serve(std::string("[05]\n") + kDriverOk);
    BOOL answered = FALSE;
    EXPECT_FALSE(client->CheckDriverVersion(answered));  // FALSE: there is an update
    EXPECT_TRUE(answered);
    EXPECT_EQ(client->m_strDriverURL, "http://127.0.0.1/drv.msi");
    EXPECT_EQ(client->m_strDriverVersion, "DD05.10.03");
    std::vector<std::string> posts = Requests();
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0], "POST /srp 02/05 hardware=" + client->m_strHardware.str() + "|OS=" + client->m_strOS.str() +
                            "|driverversion=DD05.06.03 header SOAPAction: \"\"");
    EXPECT_EQ(client->m_strHardware.GetLength(), 2);
    EXPECT_EQ(client->m_strOS.GetLength(), 4);
    EXPECT_FALSE(client->m_pReader);  // every attempt releases its reply
    EXPECT_TRUE(t.Logged("[SRP] The latest driver is located at: http://127.0.0.1/drv.msi"));
}

TEST_F(Srp, DriverCheckRepliesThatAreNotAnAnswerAreAskedAgainThreeTimes)
{
    const struct {
        const char* name;
        std::string script;
        size_t requests;
        BOOL answered;
        const char* logged;
    } cases[] = {
        {"no driver for the OS", "[05]\nfungrp=04\nopcode=55\nstatus=00\nmessage=03\nparams=a=1;b=2\n", 3, FALSE,
         "No Device driver exists for the specified OS,try later"},
        {"answered the second time",
         "[05.1]\nfungrp=04\nopcode=55\nstatus=00\nmessage=03\nparams=a=1;b=2\n[05]\n" + std::string(kDriverOk), 2,
         TRUE, "The latest driver version is: DD05.10.03"},
        {"three parameters", "[05]\nfungrp=04\nopcode=55\nstatus=00\nmessage=05\nparams=a=1;b=2;c=3\n", 3, FALSE,
         "No proper response for Driver Version Verification"},
        {"wrong operation, session status", "[05]\nfungrp=04\nopcode=56\nstatus=1\nmessage=x\nparams=a=1;b=2\n", 3,
         FALSE, "SRP Operation failed with code <1> <x> - Session failure - FG<04> OC<56>"},
        {"bad status", "[05]\nfungrp=04\nopcode=55\nstatus=07\nmessage=x\nparams=a=1;b=2\n", 3, FALSE,
         "SRP Operation failed with code - 07 - x"},
        {"HTTP 500", "[05]\nmode=http500\n", 3, FALSE, "Server operation failed"},
        {"malformed XML", "[05]\nmode=malformed\n" + std::string(kDriverOk), 3, FALSE,
         "Reader: reply is not well-formed XML"},
        {"a DTD in the reply", "[05]\nmode=dtd\n" + std::string(kDriverOk), 3, FALSE, "Reader: reply declares a DTD"},
        {"a DTD in UTF-16", "[05]\nmode=dtd16\n" + std::string(kDriverOk), 3, FALSE, "Reader: reply declares a DTD"},
        {"not HTTP at all", "[05]\nmode=notHttp\n" + std::string(kDriverOk), 3, FALSE, "Connector: reply not whole"},
        {"a negative length", "[05]\nmode=badLength\n" + std::string(kDriverOk), 3, FALSE,
         "Connector: reply not whole"},
        {"a length past 64 bits", "[05]\nmode=hugeLength\n" + std::string(kDriverOk), 3, FALSE,
         "Connector: reply not whole"},
        {"a chunked body", "[05]\nmode=chunked\n" + std::string(kDriverOk), 3, FALSE, "Connector: reply not whole"},
        {"no length, the body ended by the close", "[05]\nmode=noLength\n" + std::string(kDriverOk), 1, TRUE,
         "The latest driver is located at: http://127.0.0.1/drv.msi"},
        {"no length, the body cut by the close", "[05]\nmode=noLengthCut\n" + std::string(kDriverOk), 3, FALSE,
         "Reader: reply is not well-formed XML"},
        {"no length, the body past the size bound", "[05]\nmode=noLengthHuge\n" + std::string(kDriverOk), 3, FALSE,
         "Connector: larger than allowed"},
        {"connection closed", "[05]\nmode=close\n", 3, FALSE, "COM Error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServeAfresh(c.script);
        BOOL answered = !c.answered;
        BOOL noUpdate = client->CheckDriverVersion(answered);
        EXPECT_EQ(answered, c.answered);
        EXPECT_EQ(noUpdate, !c.answered);
        EXPECT_EQ(Requests().size(), c.requests);
        EXPECT_TRUE(t.Logged(c.logged)) << t.Log();
    }
}

TEST_F(Srp, ASilentServiceEndsEachAttemptByItsTimeout)
{
    t.env.soapTimeoutMs = 700;
    Serve("[05]\nmode=silent\n");
    BOOL answered = TRUE;
    ULONGLONG start = GetTickCount64();
    EXPECT_TRUE(client->CheckDriverVersion(answered));
    EXPECT_FALSE(answered);
    // The peer holds each request for a minute: the three attempts ended by their own time-out before
    // it let the first one go.
    EXPECT_LT(GetTickCount64() - start, 60000u);
    EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(Srp, AHeadOrABodyWithoutLengthDrippedPastItsBoundsIsNotWaitedFor)
{
    const struct {
        const char* mode;
        const char* logged;
        const char* orLogged;
    } cases[] = {
        {"dripHead", "Connector: no connection (error 12002)", "Connector: deadline passed"},
        {"noLengthDrip", "Connector: deadline passed", "Connector: transfer broke off (error 12002)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        t.env.soapTimeoutMs = 700;  // each wait 700 ms, each attempt 1400 ms; a whole reply takes 10 s and more
        ServeAfresh("[05]\nmode=" + std::string(c.mode) + "\n" + kDriverOk);
        BOOL answered = TRUE;
        ULONGLONG start = GetTickCount64();
        EXPECT_TRUE(client->CheckDriverVersion(answered));
        EXPECT_FALSE(answered);
        EXPECT_LT(GetTickCount64() - start, 20000u);  // a safety net: three whole replies take 30 s and more
        EXPECT_EQ(Requests().size(), 3u);
        EXPECT_TRUE(t.Logged(c.logged) || t.Logged(c.orLogged)) << t.Log();
    }
}

TEST(SoapReply, ADocumentTypeDeclarationIsRefusedInEveryEncoding)
{
    CoInitialize(nullptr);
    auto utf16 = [](const std::string& text, bool bigEndian, bool mark) {
        std::string out = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
        for (char c : text) out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    const std::string plain = "<?xml version=\"1.0\"?><r><message>x</message></r>";
    const std::string dtd = "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaa\">]><r><message>&a;</message></r>";
    const std::string dtd16 =
        "<?xml version=\"1.0\" encoding=\"UTF-16\"?><!DOCTYPE r [<!ENTITY a \"aaaa\">]>"
        "<r><message>&a;</message></r>";
    const struct {
        const char* name;
        std::string body;
        bool loaded;
    } cases[] = {
        {"UTF-8 without a DTD", plain, true},
        {"UTF-8", dtd, false},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + dtd, false},
        {"UTF-16LE with its mark", utf16(dtd16, false, true), false},
        {"UTF-16BE with its mark", utf16(dtd16, true, true), false},
        {"UTF-16LE without a mark", utf16(dtd16, false, false), false},
    };
    for (const auto& c : cases) {
        auto document = CreateReplyDocument();
        ASSERT_TRUE(document);
        CString why;
        EXPECT_EQ(LoadReply(document.get(), c.body, why), c.loaded) << c.name << ": " << why.GetString();
        if (!c.loaded) {
            EXPECT_EQ(why, "reply declares a DTD") << c.name;
        }
    }
    CoUninitialize();
}

TEST_F(Srp, RequestsWithoutEndpointNetworkOrValidTextFailWithTheirCodes)
{
    Serve(std::string("[05]\n") + kDriverOk + "[08]\n" + kDriverOk, false);
    EXPECT_TRUE(t.Logged("[SRP] Failed to open registry key for EndPointURL") ||
                t.Logged("[SRP] Status: standalone mode."));
    EXPECT_EQ(client->SendRequest("02", "05", "a", "1", "b", "2", "c", "3"), SRP_CONNECTOR_FAILED);
    EXPECT_TRUE(t.Logged("[SRP] Failed to initialize connector"));

    t.SetString(t.env.tray.productKey, "EndPointURL", peer.Url("/srp").c_str());
    client = std::make_unique<CSrpClient>(nullptr, &t.log, t.Folder(), "3.2.1", t.env);
    EXPECT_EQ(client->SendRequest("02", "05", "a", "bell\x07", "b", "2", "c", "3"), SRP_SERIALIZER_FAILED);
    EXPECT_EQ(client->SendRequest("02", "05", "a", "R&D <ok>", "b", "2", "c", "3"), SRP_SUCCESS);
    EXPECT_EQ(Requests().back(), "POST /srp 02/05 a=R&amp;D &lt;ok&gt;|b=2|c=3 header SOAPAction: \"\"");

    t.env.connectionTestUrl = "http://127.0.0.1:1/RtVersion.ini";
    client = std::make_unique<CSrpClient>(nullptr, &t.log, t.Folder(), "3.2.1", t.env);
    EXPECT_EQ(client->SendRequest("02", "05", "a", "1", "b", "2", "c", "3"), SRP_NO_INTERNET);
    EXPECT_TRUE(t.Logged("[SRP] No internet connection found"));
    EXPECT_TRUE(t.Logged("call InternetOpenUrl error: "));
}

TEST_F(Srp, StandaloneModeWithoutTheEndpointValue)
{
    t.SetString(t.env.tray.productKey, "Other", "x");
    CSrpClient standalone(nullptr, &t.log, t.Folder(), "1", t.env);
    EXPECT_TRUE(t.Logged("[SRP] Status: standalone mode."));
    standalone.GetResultText(508);
    EXPECT_TRUE(t.Logged("[SRP] Invalid number of parameters for SRP operation"));
}

TEST_F(Srp, ProgramCheck)
{
    Serve(
        "[08.1]\nfungrp=04\nopcode=56\nstatus=00\nmessage=01\nparams=a=1;b=2\n"
        "[08.2]\nfungrp=04\nopcode=56\nstatus=00\nmessage=02\nparams=ConsumerClienturl=x\n"
        "[08]\nfungrp=04\nopcode=56\nstatus=0\nmessage=02\n"
        "params=ConsumerClienturl=http://127.0.0.1/ap.msi;ConsumerClientVersion=3.3.0\n");
    BOOL answered = FALSE;
    EXPECT_FALSE(client->CheckApVersion(answered));
    EXPECT_TRUE(answered);
    EXPECT_EQ(client->m_strAPURL, "http://127.0.0.1/ap.msi");
    std::vector<std::string> posts = Requests();
    ASSERT_EQ(posts.size(), 3u);
    EXPECT_EQ(posts[0], "POST /srp 02/08 apclientversion=3.2.1|Use_case_set=|= header SOAPAction: \"\"");
    EXPECT_TRUE(t.Logged("Error in session validation,try later"));
    EXPECT_TRUE(t.Logged("No proper response for Tidecall Version Verification"));
    EXPECT_TRUE(t.Logged("The latest Tidecall version is: 3.3.0"));
}

TEST_F(Srp, WarrantyQuery)
{
    ASSERT_TRUE(t.Write("SessionID.txt", "X-Session: abc123\r\n"));
    Serve(
        "[13.1]\nfungrp=08\nopcode=48\nstatus=00\nmessage=\nparams=Warranty_Status=in warranty\nalarm=1\n"
        "[13.2]\nfungrp=08\nopcode=48\nstatus=00\nmessage=\nparams=Warranty_Status=Expired\n"
        "[13]\nfungrp=08\nopcode=48\nstatus=02\nmessage=\nparams=Warranty_Status=x\n");
    client->SetSerialNumber("IMEI", "35800");
    int code = 0;
    CString message;
    EXPECT_TRUE(client->ECVerifyDeviceWarranty(code, message));
    EXPECT_EQ(code, SRP_SUCCESS);
    EXPECT_EQ(message, "");
    EXPECT_TRUE(t.Logged("[SRP] Server Alarm message is empty."));
    EXPECT_EQ(
        Requests()[0],
        "POST /srp 07/13 serialnumbertype=IMEI|serialnumber=35800 header X-Session: abc123 header SOAPAction: \"\"");

    EXPECT_FALSE(client->ECVerifyDeviceWarranty(code, message));
    EXPECT_EQ(code, SRP_OUT_OF_WARRANTY);
    EXPECT_EQ(message, "Out of Warranty");

    EXPECT_FALSE(client->ECVerifyDeviceWarranty(code, message));  // three attempts, none settled
    EXPECT_EQ(code, SRP_INVALID_SERIAL);
    EXPECT_EQ(message, "Invalid serial number!");
    EXPECT_EQ(Requests().size(), 5u);

    int result = -1;
    EXPECT_FALSE(VerifyWarranty("PHONE", "1", result, message, t.env));
    EXPECT_EQ(result, 2);
    EXPECT_FALSE(VerifyWarranty("esn", "", result, message, t.env));
    EXPECT_EQ(result, 3);
}

TEST(DriverVersion, NormalisedAndComparedPartByPart)
{
    const struct {
        const char* in;
        const char* out;
    } normal[] = {
        {"0.0.0", "DD00.00.00"}, {"5.6.3", "DD05.06.03"}, {"5.10.3", "DD05.10.03"}, {"5.100.1", "DD05.100.01"}};
    for (const auto& c : normal) {
        CString v = c.in;
        CSrpClient::NormalizeDriverVersion(v);
        EXPECT_EQ(v, c.out);
    }
    EXPECT_GT(CSrpClient::CompareDriverVersions("DD05.100.01", "DD05.99.01"), 0);
    EXPECT_LT(CSrpClient::CompareDriverVersions("DD05.06.03", "DD05.10.01"), 0);
    EXPECT_EQ(CSrpClient::CompareDriverVersions("DD05.06.03", "dd05.06.03"), 0);
    EXPECT_LT(CSrpClient::CompareDriverVersions("DD05.06", "DD05.06.01"), 0);
}

TEST(DriverVersion, TheGreaterOfTheTwoInstalledOnes)
{
    CoInitialize(nullptr);
    {
        UpdateTestEnv t;
        CSrpClient client(nullptr, &t.log, t.Folder(), "1", t.env);
        client.GetInstalledDriverVersion();
        EXPECT_EQ(client.m_strDriverVersion, "DD00.00.00");
        t.SetString(t.env.driverInstallationKey, "Version", "5.6.3");
        t.SetString(t.env.driverMsmKey, "Version", "5.10.1");
        client.GetInstalledDriverVersion();
        EXPECT_EQ(client.m_strDriverVersion, "DD05.10.01");
        t.SetString(t.env.driverMsmKey, "Version", "5.99.1");
        t.SetString(t.env.driverInstallationKey, "Version", "5.100.1");
        client.GetInstalledDriverVersion();
        EXPECT_EQ(client.m_strDriverVersion, "DD05.100.01");  // a text comparison would pick 5.99
    }
    CoUninitialize();
}

}  // namespace
