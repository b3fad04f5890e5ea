// Shared by the tray-phone programs: simulated phones for the real Halvane.exe (their modems on the
// real-COM-port bench, or the maker's driver interface), routing-table sections, the landing query, and
// the fixture with the recorder as the default browser and the version file served on loopback.
#pragma once

#include "tests/tray/LoopbackHttpServer.h"
#include "tests/trayapp/TrayProgram.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace trayphone {

using trayapp::TrayProgram;

constexpr DWORD kWait = 20000;
// Plugged once the program is up (its start-up takes about three seconds here).
constexpr int kPlugMs = 5000;

std::string Env(const char* name);

// The core log's line of the phone object's first call (only the phone object looks interfaces up by
// name): its first command to the phone is under way.
extern const char* const kPhoneObjectAsks;

extern const char* const kModemInterface;
extern const char* const kQcInterface;

// One phone whose modem (or Qualcomm interface) is the bench port; its product id decides nothing but
// a2. A second phone with only the driver's interface follows a second later when asked. The product
// string and the serial number are scenario texts (hex: for bytes a line cannot hold).
std::string BenchPhone(const std::string& com, const char* pid, bool secondPhone = false,
                       const char* interface = kModemInterface, const std::string& product = "Corvalin Phone",
                       const std::string& serial = "TA3");
// Events after a scenario's plug: the phone is unplugged once the gate file exists.
std::string UnplugAtGate(const CString& gate);
// An Android phone of the routing table's list: the driver's test-command interface only. Plugged once
// the gate file exists, when one is given.
std::string AndroidPhone(const std::string& gate = "");
// A phone with the maker's driver interface only, read by test commands as the installation's QTK.ini
// describes its product: VERSION answers five bytes and then the version, RDELEM the IMEI (element 4,
// stored with another check digit than its own), the model as two-byte text (279) and the flex (383).
// slowVersion: VERSION is answered only after ten minutes.
std::string TestCommandPhone(bool slowVersion = false);
// Landing pages for one carrier, flex, version and model; the model node's attributes as given.
std::string LandingSection(const std::string& carrier, const std::string& flex, const std::string& sw,
                           const std::string& model, const std::string& attributes, const std::string& url);
// The query's value of one key, as sent.
std::string QueryValue(const std::string& url, const std::string& key);

// The default browser of the prefix is the recorder while a test runs; the association goes afterwards.
class TrayPhone : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Halvane.ini without the exchange's pauses unless given (and with more sections when given); the
    // table with the version file served here.
    void Prepare(TrayProgram& p, const std::string& sections, const std::string& settings = "",
                 const std::string& readWaitMs = "0", const std::string& moreSections = "");
    static std::map<std::string, std::string> Environment(const TrayProgram& p);
    // The command lines the browser was started with.
    static std::vector<std::string> Opened(const TrayProgram& p);
    static std::string WaitForOpened(const TrayProgram& p);
    // Ends the program over its pipe as the service does and, once it and what it started have ended,
    // the command lines the browser was started with: nothing can be opened late after that.
    static std::vector<std::string> OpenedByTheEnd(TrayProgram& p);
    std::string Landing(const char* path) const { return m_server.Url(path); }

    traytest::LoopbackHttpServer m_server;
    std::unique_ptr<trayapp::RecorderAsBrowser> m_browser;
};

}  // namespace trayphone
