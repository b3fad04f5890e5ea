// The local web-service client against the fake service program (tools/webservicepeer): the exact
// request bytes, every reply the service may give, and every failure, each ending in bounded time.
#include "tests/update/UpdateTestEnv.h"
#include "update/LocalServiceClient.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using updatetest::UpdateTestEnv;

// One row of the table: settings configure the service program and the remaining fields are what
// the call must produce. An empty modelAfter also means that the changed flag must stay FALSE.
struct Case {
    const char* name;
    std::vector<std::string> settings;
    int result;
    BOOL newSoftware;
    const char* message;
    const char* modelAfter;  // the record's model_name afterwards
};

// Result 0 or 1 follows the second reply field when the fifth is 0, a 3 there gives 2 and a 7
// gives 3, and a failed exchange gives 4. The first field reaches model_name when the fourth is
// exactly TRUE and the exchange succeeded: "NewModel;TRUE;...;TRUE;0" fills it, while a lower-case
// "true" leaves it empty.
TEST(LocalService, RepliesAndFailuresMapToTheirResults)
{
    const Case cases[] = {
        {"new software, model name filled",
         {"reply=NewModel;TRUE;update ready;TRUE;0"},
         0,
         TRUE,
         "update ready",
         "NewModel"},
        {"none, valid flag not exactly TRUE", {"reply=NewModel;false;none;true;0"}, 1, FALSE, "none", ""},
        {"status 3", {"reply=M;FALSE;busy;FALSE;3"}, 2, FALSE, "busy", ""},
        {"status 7", {"reply=M;FALSE;odd;FALSE;7"}, 3, FALSE, "odd", ""},
        {"fifth field empty", {"reply=M;TRUE;m;TRUE;"}, 4, FALSE, "Failed to decrypt data.", ""},
        {"fields past the fifth", {"reply=M;TRUE;m;FALSE;0;extra;more"}, 0, TRUE, "m", ""},
        {"greeting answered OK", {"answer=OK", "reply=M;FALSE;m;FALSE;0"}, 1, FALSE, "m", ""},
        {"greeting answered no", {"answer=no"}, 4, FALSE, "Receive error data", ""},
        {"reply in two pieces", {"mode=split", "reply=Split;TRUE;late;TRUE;0"}, 0, TRUE, "late", "Split"},
        {"silent after the request", {"mode=silent-reply"}, 4, FALSE, "Failed to receive data.", ""},
        {"silent after the greeting", {"mode=silent-greeting"}, 4, FALSE, "Failed to receive data.", ""},
        {"nothing listening", {"mode=no-listen"}, 4, FALSE, "Failed to establish socket communication.", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateTestEnv t;
        // Only a silent service's wait runs out; the others answer, however slowly on a loaded machine.
        const bool silent = c.result == 4 && std::string(c.message) == "Failed to receive data.";
        // The short limit keeps the two silent rows quick, since they must wait it out before they
        // fail.
        t.env.localServiceReplyMs = silent ? 500 : testsupport::kEventBoundMs;
        // Without a listener each connection attempt is wasted, so this row gets 10 tries where
        // the others get 100 for a service that is slow to start.
        t.env.localServiceConnectTries = std::string(c.name) == "nothing listening" ? 10 : 100;
        t.PlaceWebService(c.settings);
        RegisteredDevice record;
        // -1 lies outside the expected 0 to 4, so a call that leaves the result unset fails the
        // row.
        int result = -1;
        CString message;
        BOOL changed = FALSE;
        ULONGLONG start = GetTickCount64();
        BOOL newSoftware = CheckNewSoftware(record, result, message, changed, t.env);
        EXPECT_LT(GetTickCount64() - start, testsupport::kEventBoundMs);  // no wait ran its whole bound
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(newSoftware, c.newSoftware);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(record.model_name, c.modelAfter);
        EXPECT_EQ(changed, *c.modelAfter ? TRUE : FALSE);
        // A failed exchange ends the service program; a good one tells it "Exit".
        bool good = c.result != 4;
        // The service writes its closing line in its own process, possibly after the call has
        // returned, so a good exchange has to wait for that line before the check below.
        if (good)
            testsupport::PumpUntil([&] { return t.WebServiceRecord().find("closing:") != std::string::npos; },
                                   testsupport::kEventBoundMs);
        EXPECT_EQ(t.WebServiceRecord().find("closing:Exit") != std::string::npos, good) << t.WebServiceRecord();
    }
}

TEST(LocalService, TheServiceStartsHiddenInItsFolderWithoutArgumentsAndGetsTheRequestBytes)
{
    UpdateTestEnv t;
    t.PlaceWebService({"reply=M;FALSE;m;FALSE;0"});
    RegisteredDevice empty;
    int result = -1;
    CString message;
    BOOL changed = FALSE;
    CheckNewSoftware(empty, result, message, changed, t.env);
    EXPECT_EQ(result, 1);
    // show:0 is SW_HIDE. Searching backwards from position 0 can match at the very start only, so
    // this line must come first in the record.
    const std::string started = "started in:" + t.File("webservice").str() + " show:0 arguments:\n";
    EXPECT_EQ(t.WebServiceRecord().rfind(started, 0), 0u) << t.WebServiceRecord();
    testsupport::PumpUntil([&] { return t.WebServiceRecord().find("closing:") != std::string::npos; },
                           testsupport::kEventBoundMs);
    // An empty record still sends its 14 separators and the fixed AP, which makes 16 bytes and
    // agrees with the length 16,0.
    EXPECT_NE(t.WebServiceRecord().find("greeting:NewSoftwareCheck\nlength:16,0\nrequest:;;;;;;;;;;;AP;;;\n"),
              std::string::npos)
        << t.WebServiceRecord();

    t.PlaceWebService({"reply=M;FALSE;m;FALSE;0"});
    RegisteredDevice r;
    // Each field gets a different value, so two swapped fields would show in the request. The
    // order is not that of the names: AP_Rofs2 goes out before AP_Rofs.
    r.AP_Flex = "af";
    r.AP_Logo = "lo";
    r.AP_Resource = "re";
    r.AP_Securitysetup = "ss";
    r.AP_Setup = "se";
    r.AP_Version = "av";
    r.Bootloader = "bl";
    r.BP_Software = "bs";
    r.BP_Flex = "bf";
    r.Kjava = "kj";
    r.Langpack = "lp";
    r.PRI = "pr";
    r.AP_Rofs = "rofs1";
    r.AP_Rofs2 = "rofs2";
    r.model_name = "Kept";
    CheckNewSoftware(r, result, message, changed, t.env);
    testsupport::PumpUntil([&] { return t.WebServiceRecord().find("closing:") != std::string::npos; },
                           testsupport::kEventBoundMs);
    EXPECT_NE(t.WebServiceRecord().find("request:af;lo;re;ss;se;av;bl;bs;bf;kj;lp;AP;pr;rofs2;rofs1\n"),
              std::string::npos)
        << t.WebServiceRecord();
    // The fourth reply field is FALSE, so the name M from the service must not replace the one
    // already held.
    EXPECT_EQ(r.model_name, "Kept");
}

TEST(LocalService, MissingProgramCannotBeStarted)
{
    // PlaceWebService is not called, so there is no program to start.
    UpdateTestEnv t;
    RegisteredDevice record;
    int result = -1;
    CString message;
    BOOL changed = FALSE;
    EXPECT_FALSE(CheckNewSoftware(record, result, message, changed, t.env));
    EXPECT_EQ(result, 4);
    EXPECT_EQ(message, "Cannot start Corvalin Webservice.");
    EXPECT_TRUE(t.Exists("webservice"));  // the folder is made for it
}

TEST(LocalService, StopEndsASilentExchangeAtOnce)
{
    UpdateTestEnv t;
    // This limit is far above the 25 seconds allowed at the end, so the test can pass only if the
    // event, not the timeout, ends the wait.
    t.env.localServiceReplyMs = 60000;
    t.PlaceWebService({"mode=silent-reply"});
    // A manual-reset event stays signalled once set, so a wait that begins after SetEvent sees it
    // too.
    UniqueHandle stop(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    // CheckNewSoftware blocks the test's thread, so the event has to be set from another one.
    std::thread stopper([&] {
        // Once the service has the request, the client is waiting for a reply that never comes.
        testsupport::PumpUntil([&] { return t.WebServiceRecord().find("request:") != std::string::npos; },
                               testsupport::kEventBoundMs);
        SetEvent(stop.get());
    });
    RegisteredDevice record;
    int result = -1;
    CString message;
    BOOL changed = FALSE;
    ULONGLONG start = GetTickCount64();
    CheckNewSoftware(record, result, message, changed, t.env, stop.get());
    // The lambda refers to t and stop, so the thread has to end before they are destroyed.
    stopper.join();
    EXPECT_EQ(result, 4);
    EXPECT_LT(GetTickCount64() - start, 25000u);
    // Shows that the stop arrived after the request had gone out, not before the exchange began.
    EXPECT_NE(t.WebServiceRecord().find("request:"), std::string::npos);
}

}  // namespace
