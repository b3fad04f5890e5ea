// The tray-phone programs' simulated phones, routing-table sections and fixture.
#include "tests/trayphone/TrayPhoneFixture.h"

#include <cstdlib>

namespace trayphone {

using trayapp::RoutingTable;

std::string Env(const char* name)
{
    // getenv gives null for an unset variable, and a std::string must not be built from null.
    // Unset and empty therefore look the same to the tests, which assert that the value is not
    // empty.
    const char* v = std::getenv(name);
    return v ? v : "";
}

const char* const kPhoneObjectAsks = "QTKFindInterfaceHandle (<-)";

// An interface text has to end with a line break, because BenchPhone appends its "com = " line
// directly after it.
const char* const kModemInterface =
    "class = 02\nsubclass = 02\nprotocol = 01\nstring = Corvalin Communication "
    "Interface\nendpoints = 81:int:16:8\nservice = cvlmdm\nclasses = modem, comport\n";
const char* const kQcInterface =
    "class = ff\nsubclass = ff\nprotocol = ff\nstring = QC Interface\n"
    "endpoints = 81:bulk:512, 01:bulk:512\nservice = cvlqc\nclasses = comport\n";

std::string BenchPhone(const std::string& com, const char* pid, bool secondPhone, const char* interface,
                       const std::string& product, const std::string& serial)
{
    // The interface text goes last, so that the "com = " line after it still belongs to [interface
    // phone1.0].
    std::string text = "[controller ehci0]\nports = 4\n[device phone1]\nvid = 3c1e\npid = " + std::string(pid) +
                       "\nserial = " + serial + "\nproduct = " + product +
                       "\nconfiguration = Corvalin Config\n"
                       "[interface phone1.0]\n" +
                       interface + "com = " + com + "\n";
    // The second phone's sections have to come before [events]; after that header they would split
    // the event list.
    if (secondPhone)
        text +=
            "[device phone2]\nvid = 3c1e\npid = 4a03\nserial = TA4\nproduct = Corvalin Phone\n"
            "configuration = Corvalin Config\n[interface phone2.0]\nclass = ff\nsubclass = 03\nprotocol = ff\n"
            "string = Corvalin Test Command\nendpoints = 83:bulk:512, 03:bulk:512\nservice = cvlusb\n"
            "classes = r9v\nkind = driver\n";
    // [events] stays the last section, so that a caller can append further event lines, as with
    // UnplugAtGate. The first phone is plugged at 5000 and the second at 6000.
    text += "[events]\n" + std::to_string(kPlugMs) + " = plug phone1 ehci0:1\n";
    if (secondPhone) text += std::to_string(kPlugMs + 1000) + " = plug phone2 ehci0:2\n";
    return text;
}

std::string UnplugAtGate(const CString& gate)
{
    // These lines carry no section header and name phone1, so they only fit behind a scenario that
    // ends in its [events] and calls its phone that. With the plug at 5000, the wait stands at
    // 5001 and the unplugging at 5002.
    return std::to_string(kPlugMs + 1) + " = wait " + gate.str() + "\n" + std::to_string(kPlugMs + 2) +
           " = unplug phone1\n";
}

std::string AndroidPhone(const std::string& gate)
{
    // The wait on the gate stands at 4999, just before the plug at 5000. Without a gate the plug
    // is the only event.
    return "[controller ehci0]\nports = 4\n[device phone1]\nvid = 3c1e\npid = 4a30\nserial = TA5\n"
           "product = Corvalin Android Phone\nconfiguration = Corvalin Config\n[interface phone1.0]\nclass = ff\n"
           "subclass = 03\nprotocol = ff\nstring = Corvalin Test Command\nendpoints = 83:bulk:512, 03:bulk:512\n"
           "service = cvlusb\nclasses = r9v\nkind = driver\n[events]\n" +
           (gate.empty() ? "" : std::to_string(kPlugMs - 1) + " = wait " + gate + "\n") + std::to_string(kPlugMs) +
           " = plug phone1 ehci0:1\n";
}

std::string TestCommandPhone(bool slowVersion)
{
    // The "late:600000:" prefix goes before the same answer bytes, so the slow phone differs only
    // in its delay of 600000 ms. The text ends in [events] and names phone1, as UnplugAtGate
    // needs.
    return "[controller ehci0]\nports = 4\n[device phone1]\nvid = 3c1e\npid = 4a02\nserial = TA6\n"
           "product = Corvalin Phone\nconfiguration = Corvalin Config\n[interface phone1.0]\nclass = ff\n"
           "subclass = 03\nprotocol = ff\nstring = Corvalin Test Command\nendpoints = 83:bulk:512, 03:bulk:512\n"
           "service = cvlusb\nclasses = r9v\nkind = driver\nset.tc = r9v\n"
           "set.tc.39 = " +
           std::string(slowVersion ? "late:600000:" : "") +
           "00010203045230312e30322e3037\n"
           "set.tc.element.4 = 084a09512430325731\n"
           "set.tc.element.279 = 0043005600340037003000000000000000000000000000000000000000000000000000\n"
           "set.tc.element.383 = 43563437305f767a775f5230312e30322e3037\n[events]\n" +
           std::to_string(kPlugMs) + " = plug phone1 ehci0:1\n";
}

std::string LandingSection(const std::string& carrier, const std::string& flex, const std::string& sw,
                           const std::string& model, const std::string& attributes, const std::string& url)
{
    // Nothing is escaped or spaced here: attributes follow the closing quote of the name directly,
    // so they need their own leading space, as in " appendData=\"1\"".
    return "<config><carrier id=\"" + carrier + "\"><phone flex=\"" + flex + "\" sw=\"" + sw + "\"><model name=\"" +
           model + "\"" + attributes + ">" + url + "</model></phone></carrier></config>";
}

std::string QueryValue(const std::string& url, const std::string& key)
{
    // Only a1 follows the "?"; the separator keeps a key from matching inside other text. For a2
    // in "/?a1=3c1e&a2=4a20&a3=" the search finds "&a2=", skips its four characters and reads
    // "4a20" up to the next "&". The last value ends at the closing quote. A missing key gives
    // "<absent>", which an empty value does not.
    size_t at = url.find((key == "a1" ? "?" : "&") + key + "=");
    if (at == std::string::npos) return "<absent>";
    at += key.size() + 2;
    return url.substr(at, url.find_first_of("&\"", at) - at);
}

void TrayPhone::SetUp()
{
    ASSERT_TRUE(m_server.Running());
    m_server.Serve("/RtVersion.ini", {200, "[Routing Table]\r\nVersion=1\r\n"});
    m_browser = std::make_unique<trayapp::RecorderAsBrowser>("HalvaneTestBrowser");
    ASSERT_TRUE(m_browser->Registered());
}

void TrayPhone::TearDown()
{
    // Runs even when SetUp failed before the browser was made; resetting an empty pointer does
    // nothing.
    m_browser.reset();
}

void TrayPhone::Prepare(TrayProgram& p, const std::string& sections, const std::string& settings,
                        const std::string& readWaitMs, const std::string& moreSections)
{
    // The connection test reaches the version file served here, as the table's address does.
    p.WriteIni("LaunchFlag=1\r\n", "[Phone Access]\r\nWriteWaitMs=0\r\nReadWaitMs=" + readWaitMs +
                                       "\r\nHandshakeWaitMs=0\r\n[Update]\r\nConnectionTestUrl=" +
                                       m_server.Url("/RtVersion.ini") + "\r\n" + moreSections);
    // settings go in behind the version elements, beside the sections, so they must be whole
    // elements such as "<DEFAULT_URL>...</DEFAULT_URL>".
    p.WriteTable(RoutingTable("<ROUTING_TABLE_VERSION>1</ROUTING_TABLE_VERSION><ROUTING_TABLE_VERSION_URL>" +
                                  m_server.Url("/RtVersion.ini") + "</ROUTING_TABLE_VERSION_URL>" + settings,
                              sections));
}

std::map<std::string, std::string> TrayPhone::Environment(const TrayProgram& p)
{
    // Opened reads this same file, so the two names must stay equal.
    return {{"HALVANE_RECORDER_FILE", p.File("browser.txt").GetString()}};
}

std::vector<std::string> TrayPhone::Opened(const TrayProgram& p)
{
    std::vector<std::string> lines;
    std::string text = testsupport::ReadFileText(p.File("browser.txt"));
    // Only lines closed by a line break count, so a last line still being written is left out:
    // "a\nb" gives just "a".
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

std::string TrayPhone::WaitForOpened(const TrayProgram& p)
{
    // The result of the wait is dropped: after 25 s without a line the function returns an empty
    // string, which the caller has to check.
    testsupport::PumpUntil([&] { return !Opened(p).empty(); }, kWait + kPlugMs);
    return Opened(p).empty() ? std::string() : Opened(p).front();
}

std::vector<std::string> TrayPhone::OpenedByTheEnd(TrayProgram& p)
{
    // The answer is four bytes, "ACK" with its terminating zero. The checks are EXPECTs because an
    // ASSERT cannot be used in a function that returns a value. The file is read last, after the
    // program and what it started were waited for.
    EXPECT_EQ(p.EndOverPipe(), std::string("ACK", 4));
    EXPECT_FALSE(p.Running());
    EXPECT_TRUE(p.WaitForItsProgramsToEnd(kWait));
    return Opened(p);
}

}  // namespace trayphone
