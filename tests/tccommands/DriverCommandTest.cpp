// QTKSendCommand end to end over the simulated phone on the maker's driver: the exact vendor
// requests and packets on the wire, and every transport and protocol family with its errors mapped
// to result codes; the main job's phone answers the identity reads from its scenario file.
#include "tcutil/TCIInterface.h"
#include "tests/tccommands/TcPhoneFixture.h"

namespace tctest {
namespace {

// Sends commands through QTKSendCommand and compares what comes back to the caller with what the
// simulated phone recorded. A test calls Start with a PhoneSpec whose "set.tc" lines script the
// replies, sends, and then reads the traffic from m_phone as control transfers, command packets or
// writes on channel 2. The hex text that scripts a reply is often also the source of the expected
// bytes. A test that needs a second phone must call TearDown, clear m_started and empty the window
// before the next Start.
const std::string kImei = "083a5146279031456f";  // element 4, 9 bytes
std::string Repeat(const std::string& hexByte, int n)
{
    std::string s;
    for (int i = 0; i < n; ++i) s += hexByte;
    return s;
}

// Id and length go high byte first, the reverse of the setup packet's fields. Element 279 (0x0117)
// with length 34 (0x22) gives 01 17 00 01 00 00 00 22.
Bytes ElementRequest(WORD id, WORD length)
{
    return {static_cast<BYTE>(id >> 8),     static_cast<BYTE>(id),    0, 1, 0, 0,
            static_cast<BYTE>(length >> 8), static_cast<BYTE>(length)};
}

// Lets the expected bytes come from the same hex text as the phone's script, so the two cannot
// drift apart.
Bytes Hex(const std::string& text)
{
    Bytes b;
    platform::device::sim::ParseHex(text, &b);
    return b;
}

// The first argument is a copy, so the caller's vector stays as it was.
Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The opcode is 12 bits wide: the low half of byte 2 is its top and byte 3 the rest, so 00 39
// there gives 0x039. The high half of byte 2 is masked off.
int R9VOpcode(const Bytes& p)
{
    return ((p[2] & 0x0F) << 8) | p[3];
}

TEST_F(TcPhone, VersionAndElementReadsTravelAsVendorRequestsOnTheControlChannel)
{
    // Opcode keys are hexadecimal, but element keys are the decimal ids that the requests below
    // use. The scripted lengths (11 bytes, then 9, 34 and 80) must agree with the lengths asked
    // for and with the sum in the fetch check.
    Start({.extraSettings = "set.tc.39 = 00112233445531302e3032\n"
                            "set.tc.element.4 = " +
                            kImei +
                            "\n"
                            "set.tc.element.279 = " +
                            Repeat("41", 34) +
                            "\n"
                            "set.tc.element.383 = " +
                            Repeat("62", 80) + "\n"});
    Bytes reply;
    ASSERT_EQ(Send("VERSION", {0xFF, 0xFF}, TCI_TABLE_TIMEOUT, &reply), QTK_OK);
    EXPECT_EQ(reply, Hex("00112233445531302e3032"));

    // Send, poll and fetch: the setup packets exactly, the packet after the send's.
    const std::vector<Bytes> wire = m_phone->ControlTransfers();
    // Only a lower bound, because a poll may be repeated before the reply is ready. That is why
    // the fetch is taken from the back and not from index 2.
    ASSERT_GE(wire.size(), 3u);
    const Bytes& send = wire[0];
    ASSERT_EQ(send.size(), 18u);
    // Request type 0x41 is a vendor request to an interface, host to device; 0xC1 below is the
    // same towards the host. The length 10 is what follows the 8 setup bytes in the 18-byte
    // transfer.
    EXPECT_EQ(Bytes(send.begin(), send.begin() + 8), SetupPacket(0x41, 2, 0, 8, 10));
    const Bytes packet(send.begin() + 8, send.end());
    // Only the upper four bits are fixed; the lower four and the byte after them are left
    // unchecked.
    EXPECT_EQ(packet[0] & 0xF0, 0);
    EXPECT_EQ(R9VOpcode(packet), 0x039);
    // 00 02 is the length of the two data bytes FF FF, high byte first; two zero bytes stand
    // between them.
    EXPECT_EQ(Bytes(packet.begin() + 4, packet.end()), (Bytes{0x00, 0x02, 0x00, 0x00, 0xFF, 0xFF}));
    EXPECT_EQ(wire[1], Concat(SetupPacket(0xC1, 0, 0, 8, 8), {0}));
    // 8 + 11 + 2 + 4 = 25 for the 11 scripted bytes; a script of another length needs another sum
    // here.
    const WORD expected = static_cast<WORD>(8 + 11 + 2 + 4);  // the one reply, its length field, the block head
    EXPECT_EQ(wire.back(), Concat(SetupPacket(0xC1, 1, 1, 8, expected), {0}));

    const struct {
        WORD id, length;
        std::string bytes;
    } elements[] = {{4, 9, kImei}, {279, 34, Repeat("41", 34)}, {383, 80, Repeat("62", 80)}};
    for (const auto& e : elements) {
        // The capacity is one more than the element's length because the reply puts a 0x00 before
        // the element's bytes.
        ASSERT_EQ(Send("RDELEM", ElementRequest(e.id, e.length), TCI_TABLE_TIMEOUT, &reply, e.length + 1), QTK_OK)
            << e.id;
        EXPECT_EQ(reply, Concat({0x00}, Hex(e.bytes))) << e.id;
        const Bytes last = m_phone->Commands().back();
        EXPECT_EQ(R9VOpcode(last), 0x020);
        // The request data starts at offset 8, after the opcode bytes, the length and the two
        // zeros.
        EXPECT_EQ(Bytes(last.begin() + 8, last.end()), ElementRequest(e.id, e.length));
    }
    CString table;
    EXPECT_EQ(QTKGetTCITableName(m_id, &table), QTK_OK);
    EXPECT_EQ(table, "#2011");
}

// The "set.tc" lines of the main job's test-command interface: its family and its script.
PhoneSpec MainJobPhone()
{
    PhoneSpec spec{.endpoints = 2, .interfaceProtocol = 0xFF};
    const std::string text = testsupport::ReadFileText(HALVANE_SCENARIO_DIR "/one-phone.ini");
    std::string section;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a line feed ends at the end of the text; at then passes the size and
        // the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind('[', 0) == 0) section = line;
        if (section != "[interface phone1.2]" || line.rfind("set.tc", 0) != 0) continue;
        const size_t eq = line.find('=');
        // In "set.tc = r9v" the last non-blank before the equals sign is at index 5, so the value
        // is the family. A longer key such as "set.tc.39" ends further on and is kept whole as a
        // script line.
        if (line.substr(0, eq).find_last_not_of(' ') == 5)  // "set.tc" itself: the family
            spec.family = line.substr(line.find_first_not_of(' ', eq + 1));
        else
            spec.extraSettings += line + "\n";
    }
    return spec;
}

// Stops at the first zero byte or the end. With step 2 it takes one byte of each pair: 00 43 00 56
// read from 1 gives "CV".
std::string Text(const Bytes& b, size_t from, size_t step = 1)
{
    std::string s;
    for (size_t i = from; i < b.size() && b[i] != 0; i += step) s += static_cast<char>(b[i]);
    return s;
}

TEST_F(TcPhone, TheMainJobPhoneAnswersTheIdentityReads)
{
    Start(MainJobPhone());
    // A failed ASSERT inside Start only leaves Start, so the test has to stop itself before it
    // uses a phone that did not come up.
    ASSERT_FALSE(HasFailure());
    Bytes reply;
    ASSERT_EQ(Send("VERSION", {0xFF, 0xFF}, TCI_TABLE_TIMEOUT, &reply), QTK_OK);
    EXPECT_EQ(Text(reply, 5), "R01.02.07");
    ASSERT_EQ(Send("RDELEM", ElementRequest(4, 9), TCI_TABLE_TIMEOUT, &reply, 10), QTK_OK);
    EXPECT_EQ(reply, Concat({0x00}, Hex(kImei)));
    ASSERT_EQ(Send("RDELEM", ElementRequest(279, 34), TCI_TABLE_TIMEOUT, &reply, 35), QTK_OK);
    ASSERT_EQ(reply.size(), 35u);
    // The copy drops the reply's leading 0x00; reading from 1 in steps of 2 then takes the low
    // byte of each character.
    EXPECT_EQ(Text(Bytes(reply.begin() + 1, reply.end()), 1, 2), "CV470");  // two-byte text
    ASSERT_EQ(Send("RDELEM", ElementRequest(383, 80), TCI_TABLE_TIMEOUT, &reply, 81), QTK_OK);
    ASSERT_EQ(reply.size(), 81u);
    EXPECT_EQ(Text(reply, 1), "CV470_vzw_R01.02.07");
}

TEST_F(TcPhone, EveryTransportAndFamilyCarriesACommandAndThePhonesErrors)
{
    // Each phone answers its family's "VERSION" (ETM: "SW_VER") with the same bytes, and its
    // "SUSPEND" (ETM: "IMEI_R") with the error given; serial SCI phones' errors only end in time-outs.
    const struct {
        const char* what;
        PhoneSpec spec;
        const char* command;
        Bytes data;
        const char* failing;
        const char* error;
        // In the R9V and Tavx rows a numeric error n is expected as 27 + n: error:3 gives 30 and
        // error:7 gives 34. The text error and the ETM error have codes of their own.
        QTKResultCode mapped;
        Bytes errorData;  // what an error reply still hands back
    } cases[] = {
        {"R9V, vendor requests on channel 2", {.endpoints = 2}, "VERSION", {0xFF, 0xFF}, "SUSPEND", "error:5", 32, {}},
        {"Tavx, vendor requests on the control channel",
         {.family = "tavx", .tciProtocol = 9, .interfaceProtocol = 1},
         "VERSION",
         {0xFF, 0xFF},
         "SUSPEND",
         "error:3",
         30,
         {}},
        {"Tavx, packets on channel 2",
         {.family = "tavx", .tciProtocol = 4, .endpoints = 2, .interfaceProtocol = 1},
         "VERSION",
         {0xFF, 0xFF},
         "SUSPEND",
         "errortext:4e4f",
         41,
         {0x4E, 0x4F}},
        {"R9V 3G by its endpoints",
         {.family = "tavx", .tciProtocol = 8, .endpoints = 2, .interfaceProtocol = 7},
         "VERSION",
         {0xFF, 0xFF},
         "SUSPEND",
         "error:4",
         31,
         {}},
        {"SCI frames",
         {.family = "sci", .tciProtocol = 3, .interfaceProtocol = 2},
         "VERSION",
         {},
         nullptr,
         nullptr,
         0,
         {}},
        {"CDMA SCI frames",
         {.family = "cdma", .tciProtocol = 2, .interfaceProtocol = 2},
         "VERSION",
         {},
         nullptr,
         nullptr,
         0,
         {}},
        {"R9V inside SCI frames",
         {.family = "r9vsci", .tciProtocol = 1, .interfaceProtocol = 2},
         "VERSION",
         {0xFF, 0xFF},
         "SUSPEND",
         "error:7",
         34,
         {}},
        {"ETM frames",
         {.family = "etm", .tciProtocol = 6, .interfaceProtocol = 2},
         "SW_VER",
         {},
         "IMEI_R",
         "error:62",
         138,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        PhoneSpec spec = c.spec;
        spec.extraSettings = "set.tc.39 = 3130021003\nset.tc.* = 3130021003\nset.tc.0c = 3130021003\n";
        // The error is scripted under both keys, so one script serves the families that fail on
        // "SUSPEND" and the one that fails on "IMEI_R".
        if (c.error) spec.extraSettings += std::string("set.tc.36 = ") + c.error + "\nset.tc.07 = " + c.error + "\n";
        Start(spec);
        Bytes reply;
        EXPECT_EQ(Send(c.command, c.data, 2, &reply), QTK_OK);
        EXPECT_EQ(reply, (Bytes{0x31, 0x30, 0x02, 0x10, 0x03}));
        if (c.failing) {
            // Called directly and not through Send, which empties the reply on a result other than
            // QTK_OK and would lose the error's data.
            Bytes buffer(8, 0xEE);
            int length = 8;
            EXPECT_EQ(QTKSendCommand(m_id, m_handle, c.failing, nullptr, 0, buffer.data(), &length, 0, 2), c.mapped);
            if (!c.errorData.empty()) {
                ASSERT_EQ(length, static_cast<int>(c.errorData.size()));
                EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + length), c.errorData);
            }
        }
        // The next Start needs a clean slate. m_started is cleared so that the framework's own
        // TearDown does not uninitialize the library a second time, and the window is emptied
        // because Start takes the id from the first arrival message it finds.
        TearDown();
        m_started = false;
        m_window.Clear();
    }
}

TEST_F(TcPhone, DataChannelsCarryTheExactRequests)
{
    Start({.endpoints = 2, .extraSettings = "set.tc.39 = 0102\n"});
    ASSERT_EQ(Send("VERSION", {0xFF, 0xFF}, 2, nullptr), QTK_OK);
    const std::vector<Bytes> written = m_phone->Written(2);
    // Exactly one send, one poll and one fetch. Unlike the control channel's records, the two
    // reads are bare 8-byte setup packets.
    ASSERT_EQ(written.size(), 3u);
    EXPECT_EQ(Bytes(written[0].begin(), written[0].begin() + 8), SetupPacket(0x41, 2, 0, 8, 10));
    EXPECT_EQ(written[1], SetupPacket(0xC1, 0, 0, 8, 8));
    EXPECT_EQ(written[2], SetupPacket(0xC1, 1, 1, 8, 10 + 2 + 4));  // channel 2 always asks wValue 1
    TearDown();
    m_started = false;
    m_window.Clear();

    Start({.family = "tavx",
           .tciProtocol = 4,
           .endpoints = 2,
           .interfaceProtocol = 1,
           .extraSettings = "set.tc.39 = 0102\n"});
    ASSERT_EQ(Send("VERSION", {0xFF, 0xFF}, 2, nullptr), QTK_OK);
    ASSERT_EQ(m_phone->Written(2).size(), 1u);  // the packet itself, read back directly
    // Twelve header bytes, then the data: the opcode 0x39 ends the first group of four and the
    // data length 2 ends the third, both high byte first.
    EXPECT_EQ(m_phone->Written(2)[0], (Bytes{0x00, 0x00, 0x00, 0x39, 0, 0, 0, 0, 0, 0, 0, 2, 0xFF, 0xFF}));
}

}  // namespace
}  // namespace tctest
