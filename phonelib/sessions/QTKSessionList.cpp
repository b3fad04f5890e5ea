// The session list: insertion, removal with the idle wait, the trash list and the device-id list.
#include "phonelib/sessions/QTKSessionList.h"

#include "phonelib/core/QTKLog.h"
#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKSessionListLock.h"

#include <new>

// Two sentinel nodes bound the list, so linking and unlinking need no case for an empty list or an
// end. The head's previous and the tail's next point to themselves, which keeps a step past either
// end on the sentinel.
CQTKSessionList::CQTKSessionList()
{
    InitializeCriticalSection(&m_listLock);
    m_head->m_previous = m_head;
    m_head->m_next = m_tail;
    m_tail->m_next = m_tail;
    m_tail->m_previous = m_head;
}

CQTKSessionList::~CQTKSessionList()
{
    // Leaves m_removing set for good: EndRemoval is not called, so a later reader on a node not
    // marked removed would wait in BeginRead.
    WaitNoReaders(true);
    for (CQTKSessionNode* node = m_head->m_next; node != m_tail;) {
        CQTKSessionNode* next = node->m_next;
        FreeUnlessHeld(node);
        node = next;
    }
    DeleteCriticalSection(&m_listLock);
    for (CQTKSessionNode* node : m_trash) FreeUnlessHeld(node);
}

void CQTKSessionList::FreeUnlessHeld(CQTKSessionNode* node)
{
    // A node an iterator still stands on is that iterator's to release: it stays to the process's end.
    if (node->UseCount() > 0) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "CQTKSessionList - Session still in use, not freed");
        return;
    }
    delete node;
}

void CQTKSessionList::BeginRead(CQTKSessionNode* current)
{
    {
        // Unlink holds this lock while it waits for the readers to leave and marks its node. A new
        // reader is therefore counted either before that wait or after the mark, and sees the
        // right m_removed below.
        CQTKSingleLock writer(m_writerLock);
        AcquireSRWLockExclusive(&m_readerLock);
        ++m_readerCount;
        ReleaseSRWLockExclusive(&m_readerLock);
    }
    // A reader on the node being removed goes on at once so that it can step off it.
    if (current->m_removed) return;
    AcquireSRWLockExclusive(&m_readerLock);
    while (m_removing) SleepConditionVariableSRW(&m_noRemoval, &m_readerLock, INFINITE, 0);
    ReleaseSRWLockExclusive(&m_readerLock);
}

void CQTKSessionList::EndRead()
{
    AcquireSRWLockExclusive(&m_readerLock);
    // The last reader to leave wakes the waiters in WaitNoReaders; earlier ones have nothing to
    // announce.
    if (--m_readerCount == 0) WakeAllConditionVariable(&m_noReaders);
    ReleaseSRWLockExclusive(&m_readerLock);
}

void CQTKSessionList::WaitNoReaders(bool removing)
{
    AcquireSRWLockExclusive(&m_readerLock);
    while (m_readerCount > 0) SleepConditionVariableSRW(&m_noReaders, &m_readerLock, INFINITE, 0);
    // Set under the same hold of m_readerLock that saw the count at zero, so no reader can slip in
    // between. With false the call just waits and does not hold back new readers.
    if (removing) m_removing = true;
    ReleaseSRWLockExclusive(&m_readerLock);
}

void CQTKSessionList::EndRemoval()
{
    AcquireSRWLockExclusive(&m_readerLock);
    m_removing = false;
    WakeAllConditionVariable(&m_noRemoval);
    ReleaseSRWLockExclusive(&m_readerLock);
}

// Needs the list lock held by the caller. When the allocation fails, the list and the iterator are
// unchanged; otherwise the iterator ends up on the new node.
bool CQTKSessionList::LinkBetween(CQTKSessionListIterator& it, CQTKSessionNode* before, CQTKSessionNode* after,
                                  CQTKSession* session)
{
    auto* node = new (std::nothrow) CQTKSessionNode(session);
    if (!node) return false;
    // Fully linked before it becomes reachable: readers step without the list lock.
    node->m_previous = before;
    node->m_next = after;
    after->m_previous = node;
    before->m_next = node;
    ++m_count;
    it.SetNode(node);
    return true;
}

bool CQTKSessionList::InsertAfter(CQTKSessionListIterator& it, CQTKSession* session)
{
    ListLock lock(*this);
    // An iterator that stands on no session steps back first, so the new node goes before the tail
    // and not behind it. InsertBefore mirrors this at the head.
    if (!it.IsValid()) it.Prev();
    CQTKSessionNode* at = it.m_current;
    return LinkBetween(it, at, at->m_next, session);
}

bool CQTKSessionList::InsertBefore(CQTKSessionListIterator& it, CQTKSession* session)
{
    ListLock lock(*this);
    if (!it.IsValid()) it.Next();
    CQTKSessionNode* at = it.m_current;
    return LinkBetween(it, at->m_previous, at, session);
}

// Takes the node out of the chain and moves the iterator to its successor. The caller holds the
// list lock, has checked the iterator, and must free or park the returned node. The node keeps its
// own links, so a reader still on it can step off.
CQTKSessionNode* CQTKSessionList::Unlink(CQTKSessionListIterator& it)
{
    CQTKSessionNode* node = it.m_current;
    CQTKSessionNode* previous = node->m_previous;
    CQTKSessionNode* next = node->m_next;
    {
        CQTKSingleLock writer(m_writerLock);
        WaitNoReaders(true);
        node->m_removed = true;
    }
    previous->m_next = next;
    next->m_previous = previous;
    // The iterator's use passes from the old node to the next one. Without the Release, WaitIdle
    // would also wait for the very iterator that asked for the removal.
    next->AddRef();
    node->Release();
    it.m_current = next;
    --m_count;
    // Readers may step again now; only the users of this node are waited for, and not under a lock.
    EndRemoval();
    return node;
}

void CQTKSessionList::Delete(CQTKSessionListIterator& it)
{
    ListLock lock(*this);
    if (!it.IsValid()) return;
    CQTKSessionNode* node = Unlink(it);
    // Released before the wait, which can last up to m_idleWaitMs, so that other threads can use
    // the list meanwhile.
    lock.Unlock();

    // Read now because the log line for a parked node comes after MoveToTrash, and the node may be
    // trimmed from then on.
    QTKDeviceId id = node->m_session ? node->m_session->GetDeviceId() : QTK_NO_DEVICE_ID;
    if (node->WaitIdle(m_idleWaitMs)) {
        QTKLog(id, QTK_LOG_NORMAL, QTK_LOGCAT_CORE, "CQTKSessionList::Delete - Session removed");
        delete node;
    } else {
        MoveToTrash(node);
        QTKLog(id, QTK_LOG_WARNING, QTK_LOGCAT_CORE, "CQTKSessionList::Delete - Added to trash list");
    }
}

// Removes the node like Delete but hands the session back to the caller, or nullptr for an
// iterator on no session. The node's pointer is cleared even when the wait runs out, so a parked
// node no longer refers to the session.
CQTKSession* CQTKSessionList::Detach(CQTKSessionListIterator& it)
{
    ListLock lock(*this);
    if (!it.IsValid()) return nullptr;
    CQTKSessionNode* node = Unlink(it);
    CQTKSession* session = node->m_session;
    lock.Unlock();

    bool idle = node->WaitIdle(m_idleWaitMs);
    {
        ListLock clear(*this);  // GetSession reads the pointer under this lock
        node->m_session = nullptr;
    }
    if (idle)
        delete node;
    else
        MoveToTrash(node);
    return session;
}

void CQTKSessionList::MoveToTrash(CQTKSessionNode* node)
{
    node->m_trashed = true;
    // A node from Detach arrives here without a session, so the returned session is not marked as
    // trash.
    if (node->m_session) node->m_session->SetInTrash();
    CQTKSingleLock lock(m_trashLock);
    m_trash.Add(node);
    if (m_trash.GetSize() <= kTrashTrimAbove) return;
    // Parked nodes are unreachable: once idle, nobody can step onto them again. A node still in use
    // stays, however old it is.
    for (int i = 0; i < m_trash.GetSize() && m_trash.GetSize() > kTrashKeep;) {
        // Trims from the oldest end until kTrashKeep nodes are left or the end is reached. After
        // RemoveAt the next node slides into slot i, so i stays: for idle, busy, idle the
        // deletions happen at i = 0 and i = 1.
        if (m_trash[i]->UseCount() == 0) {
            delete m_trash[i];
            m_trash.RemoveAt(i);
        } else {
            ++i;
        }
    }
}

QTKResultCode CQTKSessionList::GetDeviceList(CQTKSessionListIterator& it, CArray<QTKDeviceId>& ids)
{
    ListLock lock(*this);
    ids.RemoveAll();
    WaitNoReaders(false);
    it.Reset();
    while (it.Next()) {
        // Unlink sets m_removed under this lock, so the mark cannot change while the node is
        // examined. It is released at the end of each pass, before the iterator steps on.
        CQTKSingleLock writer(m_writerLock);
        CQTKSessionNode* node = it.m_current;
        CQTKSession* session = node->m_removed ? nullptr : node->m_session;
        // Sessions that are not initialized or have no interface are left out, so the list can be
        // empty, and the result an error, while GetCount is above 0.
        if (session && session->IsInitialized() && session->GetInterfaceCount() > 0) ids.Add(session->GetDeviceId());
    }
    if (ids.IsEmpty()) {
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_CORE, "QTKSessionMgr::GetDeviceList - Size = (0)");
        return QTK_ERR_DEVICE_NOT_FOUND;
    }
    return QTK_OK;
}

// Counts linked sessions: the sentinels are not included, and a node leaves the count in Unlink,
// before it is idle or parked.
int CQTKSessionList::GetCount()
{
    ListLock lock(*this);
    return m_count;
}

int CQTKSessionList::GetTrashCount()
{
    // The trash has its own lock, so this does not wait for a thread that holds the list lock.
    CQTKSingleLock lock(m_trashLock);
    return m_trash.GetSize();
}
