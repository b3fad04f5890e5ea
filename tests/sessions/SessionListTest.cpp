// The session list: order of insertion, finds, and removal under concurrency (readers walking while
// sessions are deleted, users that hold on to a node, the trash list and its trim).
#include "phonelib/sessions/QTKSessionList.h"
#include "tests/sessions/TestSessions.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

using namespace testsessions;

namespace {

// Drives the session list through its iterators and checks order, finds, deletion, detaching and
// the trash. An iterator standing on a node counts as its user: a removal marks the node as
// removed, then waits for the other iterators to step off, and Delete parks the node in the trash
// if they stay beyond the idle wait. The concurrent tests therefore place a user with On, start
// the removal on another thread, and step off once WaitRemoved has seen the mark. Elapsed time
// then tells whether a call waited, was woken early or ran into the limit.
DWORD Since(DWORD start)
{
    // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 gives
    // 0x20, or 32 ms.
    return GetTickCount() - start;
}

// The list is held by pointer so that a test can destroy it midway and check that parked sessions
// go with it.
class SessionList : public ::testing::Test {
protected:
    // The 250 ms limits in the tests sit just below this wait: a Delete that had to wait takes
    // longer, one without other users stays under it. Tests that need another margin set their
    // own.
    void SetUp() override { list->SetIdleWait(300); }

    // Inserted at the front, as the session manager inserts.
    TestSession* Insert(QTKDeviceId id, const char* tid = "0.1", bool* destroyed = nullptr)
    {
        // The list takes ownership of the session. `destroyed` must outlive it, since it is set
        // when the session is deleted.
        auto* s = new TestSession(id, QTK_SESSION_USB, QTK_CONNECTION_USB, tid);
        s->destroyedFlag = destroyed;
        CQTKSessionListIterator it(*list);
        EXPECT_TRUE(list->InsertAfter(it, s));
        return s;
    }
    // Walks with an iterator of its own, which is gone on return and so leaves no user behind.
    // Nodes marked as removed do not appear; inserting 1, 2, 3 gives 3, 2, 1.
    std::vector<int> Ids()
    {
        std::vector<int> ids;
        CQTKSessionListIterator it(*list);
        while (it.Next()) ids.push_back(it.GetSession()->GetDeviceId());
        return ids;
    }
    // The returned iterator keeps its node in use until it is moved or destroyed, which is how the
    // tests play a user of a session.
    std::unique_ptr<CQTKSessionListIterator> On(QTKDeviceId id)
    {
        auto it = std::make_unique<CQTKSessionListIterator>(*list);
        EXPECT_TRUE(it->FindByDeviceId(id, true)) << id;
        return it;
    }
    // Deletes on another thread; returns the thread and sets `ms` to how long Delete took.
    std::thread DeleteAsync(QTKDeviceId id, std::atomic<DWORD>& ms)
    {
        // The iterator lives in the thread, and Delete does not wait for the iterator it is given,
        // only for others on the node. `ms` is captured by reference and stays unchanged if the id
        // is not found, so join the thread before reading it or leaving the scope.
        return std::thread([this, id, &ms] {
            CQTKSessionListIterator it(*list);
            if (!it.FindByDeviceId(id, true)) return;
            DWORD start = GetTickCount();
            list->Delete(it);
            ms = Since(start);
        });
    }
    // Polls for at most 400 times 5 ms, about two seconds. The mark appears while the removal is
    // still waiting, so a true result means the other thread has got that far.
    static bool WaitRemoved(CQTKSessionListIterator& it)
    {
        for (int i = 0; i < 400 && !it.IsCurrentRemoved(); ++i) Sleep(5);
        return it.IsCurrentRemoved();
    }

    std::unique_ptr<CQTKSessionList> list = std::make_unique<CQTKSessionList>();
};

TEST_F(SessionList, FreshIteratorInsertsAtTheFrontAndOneLeftOnTheTailAtTheEnd)
{
    Insert(1);
    Insert(2);
    CQTKSessionListIterator it(*list);
    EXPECT_FALSE(it.FindByDeviceId(99, true));  // leaves it on the tail
    ASSERT_TRUE(list->InsertAfter(it, new TestSession(3)));
    // InsertAfter also moves the iterator onto the new node.
    EXPECT_EQ(it.GetSession()->GetDeviceId(), 3);
    EXPECT_EQ(Ids(), (std::vector<int>{2, 1, 3}));
    EXPECT_EQ(list->GetCount(), 3);

    CQTKSessionListIterator front(*list);
    ASSERT_TRUE(list->InsertBefore(front, new TestSession(4)));  // from the head: before the first
    EXPECT_EQ(Ids(), (std::vector<int>{4, 2, 1, 3}));
}

// Both sessions have id 5, and b stands first because it was inserted last. A true second argument
// starts from the head, false goes on from the current node. TIDs must match as a whole, so "0.1"
// passes over b's "0.1.2" and finds a; interface links ignore case, session names do not.
TEST_F(SessionList, FindsCompareAsTheirKeysDemand)
{
    TestSession* a = Insert(5, "0.1");
    TestSession* b = Insert(5, "0.1.2");
    a->Add("\\\\?\\usb#vid_22b8&pid_4902#a", "Corvalin Flash");
    b->SetSessionName("second");

    CQTKSessionListIterator it(*list);
    EXPECT_TRUE(it.FindByDeviceId(5, true));
    EXPECT_EQ(it.GetSession(), b);
    EXPECT_TRUE(it.FindByDeviceId(5, false));  // continues from where it stands
    EXPECT_EQ(it.GetSession(), a);
    EXPECT_FALSE(it.FindByDeviceId(5, false));
    EXPECT_EQ(it.GetSession(), nullptr);

    EXPECT_TRUE(it.FindByTID("0.1", true));
    EXPECT_EQ(it.GetSession(), a);
    EXPECT_FALSE(it.FindByTID("0.1.", true));
    EXPECT_TRUE(it.FindByInterface("\\\\?\\USB#VID_22B8&PID_4902#A", true));
    EXPECT_EQ(it.GetSession(), a);
    EXPECT_TRUE(it.FindByName("second", true));
    EXPECT_EQ(it.GetSession(), b);
    EXPECT_FALSE(it.FindByName("Second", true));
}

TEST_F(SessionList, DeleteWithoutUsersDeletesAtOnceAndStepsToTheNext)
{
    bool destroyed = false;
    Insert(1);
    Insert(2, "0.1", &destroyed);
    CQTKSessionListIterator it(*list);
    ASSERT_TRUE(it.FindByDeviceId(2, true));
    DWORD start = GetTickCount();
    list->Delete(it);
    // Nobody else stands on the node, so Delete must not use up any of the 300 ms wait.
    EXPECT_LT(Since(start), 250u);
    EXPECT_TRUE(destroyed);
    // Delete leaves the iterator on the following node, so it can be called again without a new
    // find.
    EXPECT_EQ(it.GetSession()->GetDeviceId(), 1);
    EXPECT_EQ(list->GetCount(), 1);
    EXPECT_EQ(list->GetTrashCount(), 0);
    list->Delete(it);
    EXPECT_EQ(list->GetCount(), 0);
    list->Delete(it);  // on the tail: nothing
    EXPECT_EQ(list->GetCount(), 0);
}

// The user stays put for the whole idle wait, so Delete gives up waiting and moves the node to the
// trash instead of freeing it.
TEST_F(SessionList, SessionInUseIsParkedNotFreedAndItsUserStepsOffToTheTail)
{
    bool destroyed = false;
    Insert(1);
    TestSession* s = Insert(2, "0.1", &destroyed);
    Insert(3);
    auto user = On(2);
    std::atomic<DWORD> ms{0};
    std::thread deleter = DeleteAsync(2, ms);
    deleter.join();
    EXPECT_GE(ms.load(), 250u);  // waited for the user
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(list->GetTrashCount(), 1);
    EXPECT_EQ(Ids(), (std::vector<int>{3, 1}));

    EXPECT_TRUE(user->IsCurrentRemoved());
    EXPECT_FALSE(user->IsValid());
    ASSERT_EQ(user->GetSession(), s);  // still usable by its user
    EXPECT_EQ(s->GetDeviceId(), 2);
    EXPECT_TRUE(s->IsInTrash());
    // Next from a parked node does not go on to session 1, its former neighbour, but straight to
    // the tail.
    EXPECT_FALSE(user->Next());
    EXPECT_EQ(user->GetSession(), nullptr);  // the walk ended on the tail
    user.reset();
    list.reset();
    EXPECT_TRUE(destroyed);  // parked sessions end with the list
}

TEST_F(SessionList, DeleteReturnsOnceTheLastUserStepsOff)
{
    // Far longer than the two seconds allowed below, so an early return proves that the last
    // user's step woke Delete, not the timeout.
    list->SetIdleWait(5000);
    bool destroyed = false;
    Insert(1, "0.1", &destroyed);
    auto user = On(1);
    auto second = On(1);
    std::atomic<DWORD> ms{0};
    std::thread deleter = DeleteAsync(1, ms);
    ASSERT_TRUE(WaitRemoved(*user));
    Sleep(50);
    user->Next();
    // Gives a Delete that wrongly returned after the first user time to free the session before
    // the check.
    Sleep(50);
    EXPECT_FALSE(destroyed);  // the second user still stands on it
    second->Next();
    deleter.join();
    EXPECT_LT(ms.load(), 2000u);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(list->GetTrashCount(), 0);
}

// A Delete that is waiting must not hold the list against others: a walk, a find and an insertion
// all have to finish within 500 ms while the wait could last 3000 ms. Session 2 is missing from
// the walk as soon as it is marked, before it is freed.
TEST_F(SessionList, ReadersWalkFreelyWhileADeleteWaitsForItsUser)
{
    list->SetIdleWait(3000);
    Insert(1);
    Insert(2);
    Insert(3);
    auto user = On(2);
    std::atomic<DWORD> ms{0};
    std::thread deleter = DeleteAsync(2, ms);
    ASSERT_TRUE(WaitRemoved(*user));

    DWORD start = GetTickCount();
    EXPECT_EQ(Ids(), (std::vector<int>{3, 1}));
    CQTKSessionListIterator it(*list);
    EXPECT_TRUE(it.FindByDeviceId(1, true));
    EXPECT_TRUE(list->InsertAfter(it, new TestSession(4)));
    EXPECT_LT(Since(start), 500u);  // not held for the idle wait

    user->Next();
    deleter.join();
    EXPECT_LT(ms.load(), 2500u);
    EXPECT_EQ(Ids(), (std::vector<int>{3, 1, 4}));
}

// Detach removes like Delete but returns the session undeleted, and the caller then owns it. The
// results are plain variables written by the other thread, so they are read only after the join.
TEST_F(SessionList, DetachWaitsForUsersWithoutBlockingThemAndHandsTheSessionOver)
{
    list->SetIdleWait(5000);
    bool destroyed = false;
    Insert(1);
    TestSession* s = Insert(2, "0.1", &destroyed);
    auto user = On(2);
    CQTKSession* detached = nullptr;
    DWORD detachMs = 0;
    std::thread detacher([&] {
        CQTKSessionListIterator it(*list);
        ASSERT_TRUE(it.FindByDeviceId(2, true));
        DWORD start = GetTickCount();
        detached = list->Detach(it);
        detachMs = Since(start);
        // As with Delete, the iterator ends on the next node.
        EXPECT_EQ(it.GetSession()->GetDeviceId(), 1);
    });
    ASSERT_TRUE(WaitRemoved(*user));
    DWORD start = GetTickCount();
    user->Next();  // stepping off must not wait for the detach
    EXPECT_LT(Since(start), 500u);
    detacher.join();
    EXPECT_LT(detachMs, 2000u);
    EXPECT_EQ(detached, s);
    EXPECT_FALSE(destroyed);
    EXPECT_FALSE(s->IsInTrash());
    EXPECT_EQ(list->GetTrashCount(), 0);
    EXPECT_EQ(Ids(), (std::vector<int>{1}));
    delete detached;
    EXPECT_TRUE(destroyed);

    CQTKSessionListIterator head(*list);
    EXPECT_EQ(list->Detach(head), nullptr);  // invalid position
}

// Four readers walk without pause while one thread deletes all 40 sessions. A reader raises the
// session's `users` count during its visit, and destroyedInUse must not grow. The statistics are
// shared with other tests, so only differences from the starting values are compared.
TEST_F(SessionList, ReadersNeverSeeASessionFreedUnderThem)
{
    list->SetIdleWait(200);
    constexpr int kSessions = 40;
    const int destroyedBefore = Stats().destroyed;
    const int inUseBefore = Stats().destroyedInUse;
    for (int i = 0; i < kSessions; ++i) Insert(static_cast<QTKDeviceId>(i));
    std::atomic<bool> stop{false};
    std::atomic<int> visits{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&] {
            while (!stop) {
                CQTKSessionListIterator it(*list);
                // Next can return false although the iterator stands on a node that has just been
                // removed. Such a node is visited too, since that is where a session freed too
                // early would show; a null session ends the walk.
                while (it.Next() || it.IsCurrentRemoved()) {
                    auto* s = static_cast<TestSession*>(it.GetSession());
                    if (!s) break;
                    ++s->users;
                    if (s->GetDeviceId() >= kSessions) ADD_FAILURE() << "corrupt session";
                    // Yields while the session is counted as in use, to give the deleter a chance
                    // to run in the middle of a visit.
                    SwitchToThread();
                    --s->users;
                    ++visits;
                }
            }
        });
    }
    std::thread deleter([&] {
        for (int i = 0; i < kSessions; ++i) {
            CQTKSessionListIterator it(*list);
            if (it.FindByDeviceId(static_cast<QTKDeviceId>(i), true)) list->Delete(it);
        }
    });
    deleter.join();
    stop = true;
    for (std::thread& t : readers) t.join();
    EXPECT_GT(visits.load(), 0);
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(Stats().destroyedInUse - inUseBefore, 0);
    // Each session is either destroyed or parked by now, for example 38 destroyed and 2 in the
    // trash. Destroying the list then accounts for the parked ones.
    EXPECT_EQ(Stats().destroyed - destroyedBefore + list->GetTrashCount(), kSessions);
    list.reset();
    EXPECT_EQ(Stats().destroyed - destroyedBefore, kSessions);
    EXPECT_EQ(Stats().destroyedInUse - inUseBefore, 0);
}

// Sessions are inserted from 50 down to 1, so they stand in the order 1 to 50, each held by a
// user. Parking 1 to 49 leaves 49 in the trash, and releasing 11 to 40 makes 30 of them idle.
// Parking the 50th starts the trim, which deletes the oldest idle nodes, 11 to 36, until 50 - 26 =
// 24 remain. The idle nodes 37 to 40 survive because the target is reached first.
TEST_F(SessionList, TrashTrimDeletesOnlyParkedNodesNobodyUses)
{
    list->SetIdleWait(1);
    constexpr int kNodes = 50;
    bool destroyed[kNodes + 1] = {};
    for (int i = kNodes; i >= 1; --i) Insert(static_cast<QTKDeviceId>(i), "0.1", &destroyed[i]);
    std::vector<std::unique_ptr<CQTKSessionListIterator>> users(kNodes + 1);
    for (int i = 1; i <= kNodes; ++i) users[i] = On(static_cast<QTKDeviceId>(i));
    auto park = [&](int i) {
        CQTKSessionListIterator it(*list);
        ASSERT_TRUE(it.FindByDeviceId(static_cast<QTKDeviceId>(i), true));
        list->Delete(it);
    };
    for (int i = 1; i < kNodes; ++i) park(i);
    EXPECT_EQ(list->GetTrashCount(), kNodes - 1);
    for (int i = 11; i <= 40; ++i) users[i].reset();  // parked, now idle
    park(kNodes);                                     // the 50th parked node trims

    EXPECT_EQ(list->GetTrashCount(), 24);
    for (int i = 1; i <= kNodes; ++i) {
        bool expectGone = i >= 11 && i <= 36;  // the oldest idle ones
        EXPECT_EQ(destroyed[i], expectGone) << i;
        // The iterators for 11 to 40 were released above; the others must still reach their own
        // session after the trim.
        if (users[i]) {
            EXPECT_EQ(users[i]->GetSession()->GetDeviceId(), i);
        }
    }
    users.clear();
    list.reset();
    for (int i = 1; i <= kNodes; ++i) EXPECT_TRUE(destroyed[i]) << i;
}

// A session is listed only if it is initialised and has an interface, so only 1 qualifies. The
// array is emptied first, which is why the 77 disappears, and a list with no match returns 7 with
// an empty array.
TEST_F(SessionList, DeviceListHoldsInitialisedSessionsWithInterfaces)
{
    TestSession* withInterface = Insert(1);
    withInterface->Add("\\\\?\\usb#a", "Corvalin Flash");
    Insert(2);  // no interface
    TestSession* uninitialised = Insert(3);
    uninitialised->Add("\\\\?\\usb#b", "Corvalin Flash");
    uninitialised->MarkUninitialized();

    CQTKSessionListIterator it(*list);
    CArray<QTKDeviceId> ids;
    ids.Add(77);
    EXPECT_EQ(list->GetDeviceList(it, ids), 0);
    ASSERT_EQ(ids.GetSize(), 1);
    EXPECT_EQ(ids[0], 1);

    CQTKSessionListIterator first(*list);
    ASSERT_TRUE(first.FindByDeviceId(1, true));
    list->Delete(first);
    EXPECT_EQ(list->GetDeviceList(it, ids), 7);
    EXPECT_TRUE(ids.IsEmpty());
    EXPECT_TRUE(list->InsertAfter(it, new TestSession(4)));  // every lock free again
}

}  // namespace
