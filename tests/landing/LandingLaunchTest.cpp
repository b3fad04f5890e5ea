// The checks that addresses from the routing table and from phones pass before anything opens them.
#include <gtest/gtest.h>

#include "tray/LandingLaunch.h"

namespace {

TEST(LandingLaunch, OnlyPlainWebAddressesAreOpened)
{
    struct Case {
        const char* address;
        bool openable;
    };
    const Case cases[] = {
        {"http://www.example.com/landing", true},
        {"HTTPS://www.example.com", true},
        {"http://127.0.0.1:8080", true},
        {"\"http://www.example.com/?a1=3c1e&c4=1f\"", true},  // the landing text in its quotes
        {"http://www.example.com/a\" --new-window \"file:///c:/x", false},
        {"\"http://www.example.com\" \"file:///c:/x\"", false},
        {"http://www.example.com/a b", false},
        {"http://www.example.com/\r\nHost: x", false},
        {"http://www.example.com/\t", false},
        {"http://", false},
        {"http:///path", false},
        {"ftp://www.example.com", false},
        {"file:///c:/windows/system32/calc.exe", false},
        {"c:\\windows\\system32\\calc.exe", false},
        {"javascript:alert(1)", false},
        {"N/A", false},
        {"", false},
        {"\"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsOpenableWebAddress(c.address), c.openable) << c.address;
    // Quotes come off only as a pair around the text; with just the opening one, as in the next
    // check, the text comes back unchanged.
    EXPECT_EQ(UnquotedAddress("\"http://a\""), "http://a");
    EXPECT_EQ(UnquotedAddress("\"http://a"), "\"http://a");
}

TEST(LandingLaunch, PortalAddressesAreComparedAsNumbers)
{
    struct Case {
        const char* address;
        // Dotted address, slash and prefix length, the one form that can match.
        const char* network;
        bool inside;
    };
    const Case cases[] = {
        {"192.168.20.1", "192.168.0.0/16", true},
        {"192.168.255.255", "192.168.0.0/16", true},
        {"192.169.0.1", "192.168.0.0/16", false},
        {"10.192.168.1", "192.168.0.0/16", false},  // holds "192.168" as text
        {"192.168.1.1.evil", "192.168.0.0/16", false},
        {"192.168.1", "192.168.0.0/16", false},
        {"192.168.1.256", "192.168.0.0/16", false},
        {" 192.168.1.1", "192.168.0.0/16", false},
        {"127.0.0.1", "127.0.0.0/8", true},
        {"127.0.0.1", "192.168.0.0/16", false},
        {"8.8.8.8", "0.0.0.0/0", true},
        {"192.168.1.1", "192.168.1.1/32", true},
        {"192.168.1.2", "192.168.1.1/32", false},
        {"192.168.1.1", "192.168.0.0/33", false},
        {"192.168.1.1", "192.168.0.0", false},
        {"192.168.1.1", "192.168.0.0/x", false},
        {"", "192.168.0.0/16", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsInNetwork(c.address, c.network), c.inside) << c.address << " in " << c.network;
}

}  // namespace
