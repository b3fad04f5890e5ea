// The list of live sessions: many readers walk it without holding a lock across their work while the
// device-change thread inserts and removes; a removal waits for the users of its node, then parks the
// node on a trash list when they do not let go.
#pragma once

#include "phonelib/api/QTKTypes.h"
#include "phonelib/sessions/QTKSessionListIterator.h"
#include "phonelib/sessions/QTKSessionNode.h"
#include "phonelib/core/QTKLock.h"

#include <atomic>

class CQTKSession;

// Lock order: list lock, writer lock, reader lock; a node's use lock and the trash lock are taken alone.
class CQTKSessionList {
public:
    static constexpr DWORD kDefaultIdleWaitMs = 21000;
    static constexpr int kTrashTrimAbove = 49;
    static constexpr int kTrashKeep = 24;

    CQTKSessionList();
    CQTKSessionList(const CQTKSessionList&) = delete;
    CQTKSessionList& operator=(const CQTKSessionList&) = delete;
    // Deletes every session, parked ones included, except those an iterator still stands on.
    virtual ~CQTKSessionList();

    // Links a node holding the session after (before) the iterator's node and moves the iterator onto
    // it; false, with the session still the caller's, when no node can be allocated.
    bool InsertAfter(CQTKSessionListIterator& it, CQTKSession* session);
    bool InsertBefore(CQTKSessionListIterator& it, CQTKSession* session);
    // Unlinks the iterator's node (the iterator moves to the next one), then deletes it with its
    // session once nobody uses it, or parks it when its users hold on past the idle wait.
    void Delete(CQTKSessionListIterator& it);
    // Unlinks the iterator's node and hands its session to the caller; NULL on an invalid position.
    CQTKSession* Detach(CQTKSessionListIterator& it);
    // The ids of the initialised sessions that hold interfaces; 7 when there is none.
    QTKResultCode GetDeviceList(CQTKSessionListIterator& it, CArray<QTKDeviceId>& ids);

    int GetCount();
    int GetTrashCount();
    // How long a removal waits for the users of its node (tests shorten it).
    void SetIdleWait(DWORD ms) { m_idleWaitMs = ms; }
    DWORD GetIdleWait() const { return m_idleWaitMs.load(); }

private:
    friend class CQTKSessionListIterator;
    class ListLock;

    void BeginRead(CQTKSessionNode* current);
    void EndRead();
    // Waits, without a time limit, until no reader is in a step; with removing, marks a removal in
    // progress before the reader lock is left, so that readers that start now wait for EndRemoval.
    void WaitNoReaders(bool removing);
    void EndRemoval();
    bool LinkBetween(CQTKSessionListIterator& it, CQTKSessionNode* before, CQTKSessionNode* after,
                     CQTKSession* session);
    // With the list lock held: unlinks the iterator's node, moves the iterator to the next node and
    // lets readers go again. Returns the node, still counted by its other users.
    CQTKSessionNode* Unlink(CQTKSessionListIterator& it);
    void MoveToTrash(CQTKSessionNode* node);
    static void FreeUnlessHeld(CQTKSessionNode* node);

    int m_count = 0;
    CQTKSessionNode m_headNode{nullptr};
    CQTKSessionNode m_tailNode{nullptr};
    CQTKSessionNode* const m_head = &m_headNode;
    CQTKSessionNode* const m_tail = &m_tailNode;
    // Readers in the middle of a step and a removal in progress, under a lock that stays in user
    // space; their waits (for no readers, for the removal's end) are condition variables on it.
    int m_readerCount = 0;
    bool m_removing = false;
    SRWLOCK m_readerLock = SRWLOCK_INIT;
    CONDITION_VARIABLE m_noReaders = CONDITION_VARIABLE_INIT;
    CONDITION_VARIABLE m_noRemoval = CONDITION_VARIABLE_INIT;
    CRITICAL_SECTION m_listLock;
    CQTKCriticalSection m_writerLock;
    CArray<CQTKSessionNode*> m_trash;
    CQTKCriticalSection m_trashLock;
    std::atomic<DWORD> m_idleWaitMs{kDefaultIdleWaitMs};
};
