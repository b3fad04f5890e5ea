// The phone's service-list answer: the services kept, where a list ends, and the names recognised.
#include "phonelib/sessions/QTKBlanServiceReply.h"

#include <gtest/gtest.h>

namespace {

using qtk::blan::ParseServiceReply;

TEST(BlanServiceReply, ListsEndAtTheFirstLineThatIsNotAService)
{
    // A bad line ends the list but keeps the services before it: in the first case port 0 stops
    // the parse after 4001. Ports run from 1 to 65535, so 65536 and -5 are refused, as are an
    // empty name, a missing # and a digit string with a letter in it. A last line without a line
    // feed does not count, even when it is otherwise well formed.
    const struct {
        const char* text;
        std::vector<std::pair<const char*, int>> services;
    } cases[] = {
        {"Corvalin Test Command#4001\nQC Interface#0\n", {{"Corvalin Test Command", 4001}}},
        {"Corvalin Test Command#4001\nQC Interface#4002\n", {{"Corvalin Test Command", 4001}, {"QC Interface", 4002}}},
        {"Corvalin Test Command#4001\nQC Interface#4002", {{"Corvalin Test Command", 4001}}},  // no line feed
        {"Corvalin Test Command#4001\n#4002\nQC Interface#4003\n", {{"Corvalin Test Command", 4001}}},
        {"Corvalin Flash#\n", {}},
        {"Corvalin Flash 4001\n", {}},
        {"Corvalin Flash#40x1\n", {}},
        {"Corvalin Flash#-5\n", {}},
        {"Corvalin Flash#65536\n", {}},
        {"Corvalin Flash#65535\nGKI Data Logger#1\n", {{"Corvalin Flash", 65535}, {"GKI Data Logger", 1}}},
        {"", {}},
        {"\n\n#\n", {}},
    };
    for (const auto& c : cases) {
        const auto lines = ParseServiceReply(c.text);
        // The sizes must agree before the loop indexes both lists with the same counter.
        ASSERT_EQ(lines.size(), c.services.size()) << c.text;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].name, c.services[i].first) << c.text;
            EXPECT_EQ(lines[i].port, c.services[i].second) << c.text;
        }
    }
}

TEST(BlanServiceReply, LengthIsBigEndianAndNamesMapExactly)
{
    // Four different bytes show the order: read from the other end they would give 0x03020100.
    const BYTE header[4] = {0x00, 0x01, 0x02, 0x03};
    EXPECT_EQ(qtk::blan::ReplyLength(header), 0x00010203u);
    const struct {
        const char* name;
        QTKInterfaceType type;
    } names[] = {
        {"Corvalin Test Command", QTK_INTF_TEST_COMMAND},
        {"Corvalin AP Flash", QTK_INTF_AP_FLASH},
        {"Corvalin Flash", QTK_INTF_FLASH},
        {"Corvalin MCU Data Logger", QTK_INTF_MCU_DATA_LOGGER},
        {"Corvalin DSP Logger", QTK_INTF_DSP_LOGGER},
        {"QC Interface", QTK_INTF_QC},
        {"GKI Data Logger", QTK_INTF_GKI_DATA_LOGGER},
        {"corvalin test command", QTK_INTF_UNDEFINED},
        {"Corvalin AP Data Logger", QTK_INTF_UNDEFINED},
        {"", QTK_INTF_UNDEFINED},
    };
    // The comparison keeps case and needs the whole name, so the lower-case spelling and the empty
    // name both come back as undefined.
    for (const auto& n : names) EXPECT_EQ(qtk::blan::ServiceTypeByName(n.name), n.type) << n.name;
}

}  // namespace
