// Reads the scenario text format of the simulated device tree (see README.md).
#include "platform/simdevice/SimScenario.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace platform::device::sim {
namespace {

// Turns scenario text into the plain structs of SimScenario and converts interface class names and
// GUID text both ways. ParseScenario feeds the text line by line to one Parser, whose Section
// method picks the section that later key = value lines go to. Those keys fill the element most
// recently added to the matching list, so a section header must come before its keys, and a device
// before its interfaces. The small text helpers report bad input by returning false, Parser puts a
// reason into words, and ParseScenario adds the line number and stops at the first error. The
// SimRegValue factories store values as the raw bytes that the registry keeps.
struct NamedClass {
    const char* name;
    GUID guid;
};

// Names here must be in lower case: InterfaceClassByName lowers the text it looks up and then
// compares exactly, so an entry with a capital letter would never match.
const NamedClass kClasses[] = {
    {"r9v", {0x4E1E1E15, 0x52D7, 0x11D4, {0x85, 0x2D, 0x00, 0x10, 0x5A, 0xA6, 0xF8, 0x0B}}},
    {"disk", {0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}}},
    {"ndis", {0xAD498944, 0x762F, 0x11D0, {0x8D, 0xCB, 0x00, 0xC0, 0x4F, 0xC3, 0x35, 0x8C}}},
    {"modem", {0x2C7089AA, 0x2E0E, 0x11D1, {0xB1, 0x14, 0x00, 0xC0, 0x4F, 0xC2, 0xAA, 0xE4}}},
    {"hub", {0xF18A0E88, 0xC30C, 0x11D0, {0x88, 0x15, 0x00, 0xA0, 0xC9, 0x06, 0xBE, 0xD8}}},
    {"phonemodem1", {0x377A488A, 0x350B, 0x4F24, {0x99, 0x7D, 0xA9, 0x7B, 0x79, 0x8F, 0x93, 0xFA}}},
    {"phonemodem2", {0xF0F93469, 0xA69A, 0x490E, {0xA8, 0x30, 0x4A, 0xBA, 0xEC, 0xEA, 0x1A, 0xF6}}},
    {"phonemodem3", {0x0AC4E3E4, 0x7555, 0x4ACD, {0xBD, 0xA0, 0xAD, 0x5D, 0x4D, 0xBB, 0xEB, 0x88}}},
    {"phonemodem4", {0x633DF81D, 0x808E, 0x45DB, {0x9D, 0x06, 0xA9, 0xF4, 0xDD, 0xEB, 0x9A, 0x4E}}},
    {"hcmodem", {0x43102F77, 0xBCF2, 0x402F, {0xBA, 0x62, 0xC6, 0x7A, 0x66, 0x96, 0x56, 0xBC}}},
    {"generic", {0xF33FDC04, 0xD1AC, 0x4E8E, {0x9A, 0x30, 0x19, 0xBB, 0xD4, 0xB1, 0x08, 0xAE}}},
    {"image", {0x6BDD1FC6, 0x810F, 0x11D0, {0xBE, 0xC7, 0x08, 0x00, 0x2B, 0xE2, 0x09, 0x2F}}},
    {"adb", {0xF72FE0D4, 0xCBCB, 0x407D, {0x88, 0x14, 0x9E, 0xD6, 0x73, 0xD0, 0xDD, 0x6B}}},
    {"comport", {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}}},
    {"hid", {0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}}},
    {"selectivesuspend", {0xFF242124, 0x3A9C, 0x472B, {0x92, 0x42, 0xDD, 0x72, 0xB5, 0x7F, 0x15, 0x94}}},
    {"switchparent", {0x8DA8AE77, 0xD0ED, 0x4673, {0x87, 0x78, 0x0C, 0x9D, 0xA9, 0xF9, 0x67, 0xED}}},
    {"hostcontroller", {0x3ABF6F2D, 0x71C4, 0x462A, {0x8A, 0x92, 0x1E, 0x68, 0x61, 0xE6, 0xAF, 0x27}}},
};

// Cuts blanks, tabs and line ends at both ends. Because '\r' is in the set, text with CRLF line
// ends parses the same as text with LF.
std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return std::string();
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 0x7F can be.
std::string LowerText(std::string s)
{
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Drops empty fields and trims the rest, so runs of blanks count as one separator: "plug  phone1
// ehci0:3" split at ' ' gives three words. An empty field therefore cannot hold a place, and the
// fields after it move up.
std::vector<std::string> Split(const std::string& s, char sep)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) {
        part = Trim(part);
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// Accepts the text only when strtol consumes all of it: "12d1" in base 16 gives 0x12D1, while
// "12x" in base 10 stops at the 'x' and fails. out may be overwritten even when the result is
// false, so a caller may use it only after true.
bool ParseNumber(const std::string& text, int base, long& out)
{
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, base);
    return end && *end == 0;
}

// Reads blank-separated hex numbers, one byte for each token: "43 0d 0a" gives three bytes, but
// "430d" is a single number above 0xFF and fails. Empty text succeeds with an empty result. After
// a failure out holds the bytes read so far.
bool ParseHexBytes(const std::string& text, std::vector<BYTE>& out)
{
    out.clear();
    for (const std::string& token : Split(text, ' ')) {
        long v = 0;
        if (!ParseNumber(token, 16, v) || v < 0 || v > 0xFF) return false;
        out.push_back(static_cast<BYTE>(v));
    }
    return true;
}

// A string descriptor's text; "hex:43 0d 0a" stands for bytes a scenario line cannot hold (line breaks).
std::string DescriptorText(const std::string& value)
{
    std::vector<BYTE> bytes;
    // rfind with position 0 tests only the start of the text. When the part after "hex:" is not
    // valid hex, the whole value is kept as ordinary text, prefix included, and no error is
    // raised.
    if (value.rfind("hex:", 0) == 0 && ParseHexBytes(value.substr(4), bytes))
        return std::string(bytes.begin(), bytes.end());
    return value;
}

// "sz:text", "dword:1" (decimal or 0x hex), "multi:a,b".
bool ParseRegValue(const std::string& name, const std::string& text, SimRegValue& out)
{
    // Only the first colon separates the type, so "sz:C:\data" keeps "C:\data" as its body. The
    // type ignores case; the body is passed on as it stands.
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::string type = LowerText(text.substr(0, colon));
    std::string body = text.substr(colon + 1);
    if (type == "sz") {
        out = SimRegValue::Text(name, body);
        return true;
    }
    if (type == "dword") {
        long v = 0;
        // Base 0 lets strtol choose the base from the prefix: "dword:16" and "dword:0x10" both
        // store 16.
        if (!ParseNumber(body, 0, v)) return false;
        out = SimRegValue::Dword(name, static_cast<DWORD>(v));
        return true;
    }
    if (type == "hex") {
        out.name = name;
        out.type = REG_BINARY;
        return ParseHexBytes(body, out.data);
    }
    if (type == "multi") {
        // Split leaves out empty parts, which matters here because an empty string inside a
        // REG_MULTI_SZ would be read as the end of the list.
        out = SimRegValue::Multi(name, Split(body, ','));
        return true;
    }
    return false;
}

// "81:bulk:512" or "83:int:16:8" (address, type, max packet, interval).
bool ParseEndpoints(const std::string& text, std::vector<SimEndpointSpec>& out)
{
    // The fields after the address are optional and get defaults that depend on the type. "81"
    // becomes address 0x81, bulk, 512 bytes, interval 0; "83:int" becomes interrupt, 16 bytes,
    // interval 8. To give a packet size the type must be given too, since Split would drop an
    // empty type field and shift the size into its place.
    out.clear();
    for (const std::string& item : Split(text, ',')) {
        std::vector<std::string> f = Split(item, ':');
        long address = 0;
        if (f.empty() || !ParseNumber(f[0], 16, address)) return false;
        SimEndpointSpec ep;
        ep.address = static_cast<BYTE>(address);
        std::string type = f.size() > 1 ? LowerText(f[1]) : "bulk";
        // The numbers are the transfer type bits of a USB endpoint descriptor's bmAttributes. A
        // type word that is not listed counts as bulk.
        ep.attributes = type == "int" ? 3 : type == "iso" ? 1 : type == "control" ? 0 : 2;
        long packet = ep.attributes == 3 ? 16 : 512;
        if (f.size() > 2 && !ParseNumber(f[2], 10, packet)) return false;
        ep.maxPacket = static_cast<WORD>(packet);
        long interval = ep.attributes == 3 ? 8 : 0;
        if (f.size() > 3 && !ParseNumber(f[3], 10, interval)) return false;
        ep.interval = static_cast<BYTE>(interval);
        out.push_back(ep);
    }
    return true;
}

// Holds the state between lines: which section is open and where its keys go. It writes straight
// into the SimScenario it was given, which must outlive it, and keeps no copy of its own.
class Parser {
public:
    explicit Parser(SimScenario& out) : m_out(out) {}

    // Handles one raw line. Blank and comment lines succeed without changing the open section. The
    // line is cut at the first '=', so a value may itself contain '='. Keys are compared as
    // written, in lower case, while section kinds ignore case.
    bool Line(const std::string& raw, std::string& error)
    {
        std::string line = StripComment(raw);
        if (line.empty()) return true;
        if (line.front() == '[') return Section(line, error);
        size_t eq = line.find('=');
        if (eq == std::string::npos) {
            error = "expected key = value";
            return false;
        }
        std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        switch (m_kind) {
            case Kind::Controller:
                return Controller(key, value, error);
            case Kind::Device:
                return Device(key, value, error);
            case Kind::Interface:
                return Interface(key, value, error);
            case Kind::Events:
                return Event(key, value, error);
            case Kind::Adapter:
                return Adapter(key, value, error);
            case Kind::Registry:
                // A registry section takes nothing but "value.<name>" keys. The prefix has six
                // characters, so substr(6) is the value's name with its case kept. back() has an
                // element because RegistrySection adds the key before it sets this kind.
                if (key.rfind("value.", 0) != 0) return Bad(key, error);
                return Value(key.substr(6), value, m_out.registryKeys.back().values, error);
            default:
                error = "key outside a section";
                return false;
        }
    }

private:
    enum class Kind { None, Controller, Device, Interface, Events, Adapter, Registry };

    // A ';' starts a trailing comment only after a blank or tab, so "a;b" stays whole and "a ;b"
    // becomes "a". A '#' counts only as the first character of the line. The loop starts at 1
    // because it looks at the character before.
    static std::string StripComment(const std::string& raw)
    {
        std::string line = Trim(raw);
        if (!line.empty() && (line[0] == ';' || line[0] == '#')) return std::string();
        for (size_t i = 1; i < line.size(); ++i)
            if (line[i] == ';' && (line[i - 1] == ' ' || line[i - 1] == '\t')) return Trim(line.substr(0, i));
        return line;
    }

    bool Section(const std::string& line, std::string& error)
    {
        // The caller has seen '[' in front, so once the last character is ']' the line has at
        // least two characters and size() - 2 below cannot wrap around.
        if (line.back() != ']') {
            error = "unterminated section";
            return false;
        }
        std::vector<std::string> words = Split(line.substr(1, line.size() - 2), ' ');
        std::string kind = words.empty() ? std::string() : LowerText(words[0]);
        std::string name = words.size() > 1 ? words[1] : std::string();
        if (kind == "events") {
            m_kind = Kind::Events;
            return true;
        }
        // Branches off before the name check because a registry path may contain blanks, which the
        // word split above would have cut. An events section is likewise handled earlier, as it
        // has no name.
        if (kind == "registry") return RegistrySection(line, error);
        if (name.empty()) {
            error = "section needs a name";
            return false;
        }
        // Adds a new element even when the name was used before. The keys that follow reach it
        // through back(), so a section cannot be reopened to add more keys.
        if (kind == "controller") {
            m_kind = Kind::Controller;
            m_out.controllers.push_back(SimControllerSpec{});
            m_out.controllers.back().name = name;
            return true;
        }
        if (kind == "device" || kind == "hub") {
            m_kind = Kind::Device;
            m_out.devices.push_back(SimDeviceSpec{});
            m_out.devices.back().name = name;
            m_out.devices.back().isHub = kind == "hub";
            return true;
        }
        if (kind == "adapter") {
            m_kind = Kind::Adapter;
            m_out.adapters.push_back(SimAdapterSpec{});
            m_out.adapters.back().name = name;
            return true;
        }
        if (kind == "interface") {
            // The number follows the last dot, so a device name may contain dots: "phone.a.2" is
            // interface 2 of device "phone.a". If several devices share the name, the last one
            // defined gets the interface.
            size_t dot = name.rfind('.');
            long number = 0;
            SimDeviceSpec* owner = nullptr;
            for (auto& d : m_out.devices)
                if (dot != std::string::npos && d.name == name.substr(0, dot)) owner = &d;
            // The owner is tested first. It stays null when there is no dot, so the number is not
            // parsed from a position based on npos.
            if (!owner || !ParseNumber(name.substr(dot + 1), 10, number)) {
                error = "interface section must be <defined device>.<number>";
                return false;
            }
            m_kind = Kind::Interface;
            owner->interfaces.push_back(SimInterfaceSpec{});
            // This pointer goes stale when the interfaces or devices vectors grow. That is
            // harmless because both grow only in Section, which either sets the pointer again or
            // switches to a kind that does not use it.
            m_interface = &owner->interfaces.back();
            m_interface->number = static_cast<int>(number);
            return true;
        }
        error = "unknown section kind " + kind;
        return false;
    }

    bool Controller(const std::string& key, const std::string& value, std::string& error)
    {
        SimControllerSpec& c = m_out.controllers.back();
        long n = 0;
        // A key whose value fails its check falls through the remaining tests and ends in Bad, so
        // "ports = 0" and a misspelt key give the same message. Ports must be 1 to 127.
        if (key == "instance")
            c.instanceId = value;
        else if (key == "description")
            c.description = value;
        else if (key == "service")
            c.service = value;
        else if (key == "ports" && ParseNumber(value, 10, n) && n > 0 && n < 128)
            c.rootPorts = static_cast<int>(n);
        else if (key == "hubdescription")
            c.hubDescription = value;
        else if (key == "kind")
            c.endpoint.kind = value;
        else if (key.rfind("set.", 0) == 0)
            c.endpoint.settings.emplace_back(key.substr(4), value);
        else
            return Bad(key, error);
        return true;
    }

    bool Device(const std::string& key, const std::string& value, std::string& error)
    {
        SimDeviceSpec& d = m_out.devices.back();
        long n = 0;
        // vid, pid and rev are read as hex with or without 0x and cut to 16 bits. The number check
        // is part of the condition, so n is used only after a successful parse.
        if (key == "vid" && ParseNumber(value, 16, n))
            d.vid = static_cast<WORD>(n);
        else if (key == "pid" && ParseNumber(value, 16, n))
            d.pid = static_cast<WORD>(n);
        else if (key == "rev" && ParseNumber(value, 16, n))
            d.revision = static_cast<WORD>(n);
        else if (key == "ports" && ParseNumber(value, 10, n) && n > 0 && n < 128)
            d.hubPorts = static_cast<int>(n);
        else if (key == "serial")
            d.serial = DescriptorText(value);
        else if (key == "manufacturer")
            d.manufacturer = DescriptorText(value);
        else if (key == "product")
            d.product = DescriptorText(value);
        else if (key == "configuration")
            d.configuration = DescriptorText(value);
        else if (key == "description")
            d.description = value;
        else if (key == "speed")
            d.speed = value == "low" ? 0 : value == "full" ? 1 : 2;
        else if (key == "devicebytes" && ParseHexBytes(value, d.rawDeviceDescriptor))
            return true;
        else if (key == "configbytes" && ParseHexBytes(value, d.rawConfigurationDescriptor))
            return true;
        else if (key.rfind("value.", 0) == 0)
            return Value(key.substr(6), value, d.values, error);
        else if (key == "classes")
            return Classes(value, d.classes, error);
        else if (key == "kind")
            d.endpoint.kind = value;
        else if (key.rfind("set.", 0) == 0)
            d.endpoint.settings.emplace_back(key.substr(4), value);
        else if (key.rfind("string.", 0) == 0 && ParseNumber(key.substr(7), 10, n) && n > 0 && n < 256)
            d.fixedStrings[static_cast<int>(n)] = DescriptorText(value);
        else
            return Bad(key, error);
        return true;
    }

    bool Interface(const std::string& key, const std::string& value, std::string& error)
    {
        // m_interface is set whenever this method runs, because Line calls it only in the
        // Interface section and Section sets the pointer when it enters one.
        SimInterfaceSpec& i = *m_interface;
        long n = 0;
        if (key == "class" && ParseNumber(value, 16, n))
            i.interfaceClass = static_cast<BYTE>(n);
        else if (key == "subclass" && ParseNumber(value, 16, n))
            i.subclass = static_cast<BYTE>(n);
        else if (key == "protocol" && ParseNumber(value, 16, n))
            i.protocol = static_cast<BYTE>(n);
        else if (key == "string")
            i.text = DescriptorText(value);
        else if (key == "endpoints" && ParseEndpoints(value, i.endpoints))
            return true;
        else if (key == "service")
            i.service = value;
        else if (key == "description")
            i.description = value;
        else if (key == "friendly")
            i.friendlyName = value;
        else if (key == "lowerfilters")
            i.lowerFilters = Split(value, ',');
        else if (key == "com")
            i.comPort = value;
        else if (key == "kind")
            i.endpoint.kind = value;
        else if (key == "adapter")
            i.adapter = value;
        else if (key.rfind("set.", 0) == 0)
            i.endpoint.settings.emplace_back(key.substr(4), value);
        else if (key.rfind("value.", 0) == 0)
            return Value(key.substr(6), value, i.values, error);
        else if (key == "classes")
            return Classes(value, i.classes, error);
        else
            return Bad(key, error);
        return true;
    }

    // Adds one timeline entry; the key is its time in decimal milliseconds. "1000 = plug phone1
    // ehci0:3" gives atMs 1000, device "phone1", where "ehci0:3". Events keep the order of the
    // text, and the device name is not checked here against the defined devices.
    bool Event(const std::string& key, const std::string& value, std::string& error)
    {
        long at = 0;
        std::vector<std::string> words = Split(value, ' ');
        SimEvent e;
        if (!ParseNumber(key, 10, at) || at < 0 || words.size() < 2) {
            error = "event must be <ms> = plug <device> <where> | unplug <device> | wait <file>";
            return false;
        }
        e.atMs = static_cast<DWORD>(at);
        if (LowerText(words[0]) == "wait") {
            // The file's path is the rest of the line, blanks included.
            e.plug = false;
            e.waitFor = Trim(value.substr(value.find(words[0]) + words[0].size()));
            m_out.events.push_back(e);
            return true;
        }
        e.plug = LowerText(words[0]) == "plug";
        e.device = words[1];
        // Only "plug" with three words or "unplug" with two gets through. Since plug is false for
        // all other verbs, this test also rejects unknown ones.
        if ((e.plug && words.size() != 3) || (!e.plug && (LowerText(words[0]) != "unplug" || words.size() != 2))) {
            error = "event must be <ms> = plug <device> <where> | unplug <device> | wait <file>";
            return false;
        }
        if (e.plug) e.where = words[2];
        m_out.events.push_back(e);
        return true;
    }

    // The path is the rest of the line, blanks included: "[registry HKLM\SYSTEM\Services\A B]".
    bool RegistrySection(const std::string& line, std::string& error)
    {
        // Removes the brackets, then everything up to the first blank, which is the word
        // "registry". Without a blank the path becomes empty and fails the root check below.
        std::string path = Trim(line.substr(1, line.size() - 2));
        path = Trim(path.substr(path.find(' ') == std::string::npos ? path.size() : path.find(' ')));
        const std::string root = "HKLM\\";
        // The root is compared without regard to case, and the length test rejects a bare "HKLM\".
        // What is stored leaves the root out: "HKLM\SYSTEM\A B" becomes "SYSTEM\A B".
        if (LowerText(path.substr(0, root.size())) != LowerText(root) || path.size() == root.size()) {
            error = "registry section must name a key under HKLM\\";
            return false;
        }
        m_kind = Kind::Registry;
        m_out.registryKeys.push_back(SimRegistryKeySpec{path.substr(root.size()), {}});
        return true;
    }

    bool Adapter(const std::string& key, const std::string& value, std::string& error)
    {
        SimAdapterSpec& a = m_out.adapters.back();
        long n = 0;
        // 38 is the length of a GUID in braces: 32 hex digits, 4 hyphens and 2 braces. The digits
        // themselves are not checked.
        if (key == "guid" && value.size() == 38 && value.front() == '{' && value.back() == '}')
            a.guid = value;
        else if (key == "description")
            a.description = value;
        else if (key == "mac" && ParseHexBytes(SplitMac(value), a.mac) && a.mac.size() <= 8)
            return true;
        else if (key == "index" && ParseNumber(value, 10, n) && n >= 0)
            a.index = static_cast<DWORD>(n);
        else if (key == "type" && ParseNumber(value, 10, n) && n > 0)
            a.type = static_cast<UINT>(n);
        else if (key == "address")
            a.addresses = Split(value, ',');
        else if (key == "mask")
            a.mask = value;
        else if (key == "gateway")
            a.gateway = value;
        else if (key == "dhcp")
            a.dhcp = value == "1";
        else if (key == "dhcpserver")
            a.dhcpServer = value;
        else if (key == "dhcpready" && ParseNumber(value, 10, n) && n >= 0)
            a.dhcpReadyAfter = static_cast<int>(n);
        else if (key == "tcpip")
            a.tcpipKey = value == "1";
        else
            return Bad(key, error);
        return true;
    }

    // "02-1e-3c-00-00-01" as blank-separated bytes.
    static std::string SplitMac(std::string text)
    {
        for (char& c : text)
            if (c == '-' || c == ':') c = ' ';
        return text;
    }

    static bool Value(const std::string& name, const std::string& text, std::vector<SimRegValue>& into,
                      std::string& error)
    {
        SimRegValue v;
        if (!ParseRegValue(name, text, v)) {
            error = "value must be sz:, dword: or multi:";
            return false;
        }
        into.push_back(v);
        return true;
    }

    // Appends to the list, so a second "classes" line in the same section adds to the first. Names
    // found before an unknown one are already in the list when this fails.
    static bool Classes(const std::string& text, std::vector<GUID>& into, std::string& error)
    {
        for (const std::string& name : Split(text, ',')) {
            GUID g{};
            if (!InterfaceClassByName(name, g)) {
                error = "unknown interface class " + name;
                return false;
            }
            into.push_back(g);
        }
        return true;
    }

    static bool Bad(const std::string& key, std::string& error)
    {
        error = "unknown key or bad value: " + key;
        return false;
    }

    SimScenario& m_out;
    // None until the first section header, so that a key above it is refused and not stored
    // anywhere.
    Kind m_kind = Kind::None;
    SimInterfaceSpec* m_interface = nullptr;
};

}  // namespace

// The terminating zero is part of the data, as REG_SZ expects: "ab" is stored as three bytes.
SimRegValue SimRegValue::Text(const std::string& name, const std::string& text)
{
    SimRegValue v;
    v.name = name;
    v.type = REG_SZ;
    v.data.assign(text.begin(), text.end());
    v.data.push_back(0);
    return v;
}

// Each part gets its own zero and one more ends the list: "a" and "b" become a, 0, b, 0, 0. An
// empty list is a single zero.
SimRegValue SimRegValue::Multi(const std::string& name, const std::vector<std::string>& parts)
{
    SimRegValue v;
    v.name = name;
    v.type = REG_MULTI_SZ;
    for (const std::string& part : parts) {
        v.data.insert(v.data.end(), part.begin(), part.end());
        v.data.push_back(0);
    }
    v.data.push_back(0);
    return v;
}

SimRegValue SimRegValue::Dword(const std::string& name, DWORD value)
{
    SimRegValue v;
    v.name = name;
    v.type = REG_DWORD;
    // Lowest byte first, the order of a REG_DWORD: 0x12345678 is stored as 78 56 34 12.
    for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<BYTE>(value >> (8 * i)));
    return v;
}

// Clears out before parsing, so nothing from an earlier scenario remains. On failure it keeps what
// was read before the bad line and must not be used as a complete scenario. error is written only
// on failure. Blank and comment lines count, so the number matches what an editor shows.
bool ParseScenario(const std::string& text, SimScenario& out, std::string& error)
{
    out = SimScenario{};
    Parser parser(out);
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::string why;
        if (!parser.Line(line, why)) {
            error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

// Tries the names first and then the braced GUID form. out is left untouched when neither fits, so
// a caller may preset it with a fallback.
bool InterfaceClassByName(const std::string& name, GUID& out)
{
    std::string lower = LowerText(Trim(name));
    for (const auto& c : kClasses)
        if (lower == c.name) {
            out = c.guid;
            return true;
        }
    unsigned long d1 = 0;
    unsigned int d2 = 0, d3 = 0, b[8] = {};
    // The text must fill all 11 fields: three groups and eight single bytes. Pairs of digits are
    // read separately, so "88cb" gives 0x88 and 0xCB. sscanf needs unsigned int targets for %x,
    // which is why the values are narrowed only afterwards.
    if (std::sscanf(lower.c_str(), "{%8lx-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                    &b[3], &b[4], &b[5], &b[6], &b[7]) != 11)
        return false;
    out.Data1 = d1;
    out.Data2 = static_cast<unsigned short>(d2);
    out.Data3 = static_cast<unsigned short>(d3);
    for (int i = 0; i < 8; ++i) out.Data4[i] = static_cast<unsigned char>(b[i]);
    return true;
}

std::string GuidText(const GUID& g)
{
    // The text takes 38 characters and a terminating zero, which fits in 40. InterfaceClassByName
    // can read the result back.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}",
                  static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

}  // namespace platform::device::sim
