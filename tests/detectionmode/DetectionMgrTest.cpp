// CDetectionMgr on its own: registration results, the pass over the callbacks in order, an exception
// that stops a pass, and callbacks that change the list while a pass runs.
#include "phonelib/detect/DetectionMgr.h"
#include "platform/afx/AfxException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What each callback saw, in call order: its own tag and the record.
struct Trace {
    std::vector<std::string> calls;
    std::vector<QTKNotifyStruct*> records;
};

struct Probe {
    Trace* trace;
    std::string tag;
    bool throws = false;
    std::vector<CallbackParam> removeOnCall;  // pairs this callback unregisters when called
};

void __stdcall Record(void* context, void* record)
{
    auto* probe = static_cast<Probe*>(context);
    probe->trace->calls.push_back(probe->tag);
    probe->trace->records.push_back(static_cast<QTKNotifyStruct*>(record));
    for (const CallbackParam& pair : probe->removeOnCall)
        CDetectionMgr::GetInstance()->DetectionUnRegisterCallback(pair);
    if (probe->throws) throw new CException("phone table missing");
}

void __stdcall Other(void* context, void* record)
{
    Record(context, record);
}

class DetectionMgr : public ::testing::Test {
protected:
    void TearDown() override { CDetectionMgr::Release(); }
    static CDetectionMgr& Mgr() { return *CDetectionMgr::GetInstance(); }
    Trace m_trace;
};

TEST_F(DetectionMgr, RegistrationResults)
{
    Probe a{&m_trace, "a"};
    Probe b{&m_trace, "b"};
    EXPECT_EQ(Mgr().DetectionRegisterCallback({&a, Record}), QTK_CALLBACK_ADDED);
    EXPECT_EQ(Mgr().DetectionRegisterCallback({&a, Record}), QTK_CALLBACK_PRESENT);
    EXPECT_EQ(Mgr().DetectionRegisterCallback({&b, Record}), QTK_CALLBACK_ADDED);  // same callback, other context
    EXPECT_EQ(Mgr().DetectionRegisterCallback({&a, Other}), QTK_CALLBACK_ADDED);
    EXPECT_EQ(Mgr().DetectionRegisterCallback({nullptr, Record}), QTK_ERR_CALLBACK_ADD);
    EXPECT_EQ(Mgr().DetectionRegisterCallback({&a, nullptr}), QTK_ERR_CALLBACK_ADD);
    EXPECT_EQ(Mgr().DetectionUnRegisterCallback({&a, Record}), QTK_OK);
    EXPECT_EQ(Mgr().DetectionUnRegisterCallback({&a, Record}), QTK_ERR_CALLBACK_REMOVE);
    EXPECT_EQ(CDetectionMgr::Release(), 1);
    EXPECT_EQ(CDetectionMgr::Release(), 0);
}

TEST_F(DetectionMgr, TheInitRecordsPairIsRegisteredOnce)
{
    Probe a{&m_trace, "a"};
    EXPECT_EQ(CDetectionMgr::DetectionInitialize({&a, Record}), 1);
    EXPECT_EQ(CDetectionMgr::DetectionInitialize({&a, Other}), 0);
    EXPECT_EQ(CDetectionMgr::Release(), 1);
    // A refused pair takes the manager with it.
    EXPECT_EQ(CDetectionMgr::DetectionInitialize({nullptr, Record}), 0);
    EXPECT_EQ(CDetectionMgr::Release(), 0);
}

TEST_F(DetectionMgr, EveryCallbackGetsTheRecordInRegistrationOrder)
{
    QTKNotifyStruct record{};
    EXPECT_FALSE(Mgr().ProcessDeviceInterface(&record));  // nobody to call
    Probe a{&m_trace, "a"};
    Probe b{&m_trace, "b"};
    Mgr().DetectionRegisterCallback({&b, Record});
    Mgr().DetectionRegisterCallback({&a, Record});
    EXPECT_TRUE(Mgr().ProcessDeviceInterface(&record));
    EXPECT_EQ(m_trace.calls, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(m_trace.records, (std::vector<QTKNotifyStruct*>{&record, &record}));
}

TEST_F(DetectionMgr, AThrowingCallbackStopsThatPassOnly)
{
    Probe a{&m_trace, "a"};
    Probe thrower{&m_trace, "thrower", true};
    Probe c{&m_trace, "c"};
    for (Probe* p : {&a, &thrower, &c}) Mgr().DetectionRegisterCallback({p, Record});
    QTKNotifyStruct first{};
    EXPECT_FALSE(Mgr().ProcessDeviceInterface(&first));
    EXPECT_EQ(m_trace.calls, (std::vector<std::string>{"a", "thrower"}));
    thrower.throws = false;
    m_trace.calls.clear();
    QTKNotifyStruct second{};
    EXPECT_TRUE(Mgr().ProcessDeviceInterface(&second));
    EXPECT_EQ(m_trace.calls, (std::vector<std::string>{"a", "thrower", "c"}));
}

// A callback that removes itself and a later one during the pass: the pass goes on safely, the
// removed later one is not called, and the next pass calls who is left.
TEST_F(DetectionMgr, CallbacksMayRemoveThemselvesAndOthersDuringAPass)
{
    Probe a{&m_trace, "a"};
    Probe b{&m_trace, "b"};
    Probe c{&m_trace, "c"};
    a.removeOnCall = {{&a, Record}, {&b, Record}};
    for (Probe* p : {&a, &b, &c}) Mgr().DetectionRegisterCallback({p, Record});
    QTKNotifyStruct record{};
    EXPECT_TRUE(Mgr().ProcessDeviceInterface(&record));
    EXPECT_EQ(m_trace.calls, (std::vector<std::string>{"a", "c"}));
    m_trace.calls.clear();
    EXPECT_TRUE(Mgr().ProcessDeviceInterface(&record));
    EXPECT_EQ(m_trace.calls, std::vector<std::string>{"c"});
}

}  // namespace
