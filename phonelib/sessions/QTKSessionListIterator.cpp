// Session-list iterators: each step runs between the list's BeginRead and EndRead.
#include "phonelib/sessions/QTKSessionListIterator.h"

#include "phonelib/sessions/QTKSession.h"
#include "phonelib/sessions/QTKSessionListLock.h"

// Keeps a counted position in the session list and moves it from node to node. The walking methods
// name a target and Step does the move, taking a use of the new node before it drops the old one.
// The finds go through FindWhere, which holds the list lock for the whole walk and leaves the
// iterator on the match, so that the session stays alive after the lock is left.
CQTKSessionListIterator::CQTKSessionListIterator(CQTKSessionList& list) : m_current(list.m_head), m_list(list)
{
    m_current->AddRef();
}

CQTKSessionListIterator::~CQTKSessionListIterator()
{
    m_current->Release();
}

bool CQTKSessionListIterator::IsValid() const
{
    // The flags are read without a lock, so a removal on another thread can make the answer out of
    // date at once.
    return m_current != m_list.m_head && m_current != m_list.m_tail && !m_current->m_removed && !m_current->m_trashed;
}

bool CQTKSessionListIterator::Step(Where where, CQTKSessionNode* target)
{
    // A removal waits until no reader is in a step, so the neighbour read below cannot be unlinked
    // and deleted before its AddRef.
    m_list.BeginRead(m_current);
    CQTKSessionNode* old = m_current;
    // An unlinked node's own links may point at nodes deleted since: never follow them.
    bool linked = !old->m_removed && !old->m_trashed;
    switch (where) {
        case Where::Head:
            target = m_list.m_head;
            break;
        case Where::Tail:
            target = m_list.m_tail;
            break;
        case Where::Next:
            target = linked ? old->m_next.load() : m_list.m_tail;
            break;
        case Where::Prev:
            target = linked ? old->m_previous.load() : m_list.m_head;
            break;
        case Where::Node:
            break;
    }
    // The new use first: a node that is both old and new must not look idle for a moment.
    target->AddRef();
    old->Release();
    m_current = target;
    m_list.EndRead();
    return IsValid();
}

bool CQTKSessionListIterator::Reset()
{
    return Step(Where::Head);
}

bool CQTKSessionListIterator::ResetToTail()
{
    return Step(Where::Tail);
}

bool CQTKSessionListIterator::Next()
{
    return Step(Where::Next);
}

bool CQTKSessionListIterator::Prev()
{
    return Step(Where::Prev);
}

bool CQTKSessionListIterator::SetNode(CQTKSessionNode* node)
{
    // A null node leaves the position as it is.
    return node ? Step(Where::Node, node) : IsValid();
}

CQTKSession* CQTKSessionListIterator::GetSession()
{
    CQTKSessionList::ListLock lock(m_list);
    // The lock covers only this read; afterwards the iterator's use of the node protects the
    // session until the next step. On a sentinel the result is null.
    return m_current->m_session;
}

bool CQTKSessionListIterator::IsCurrentRemoved() const
{
    return m_current->m_removed;
}

bool CQTKSessionListIterator::FindWhere(bool reset, const std::function<bool(CQTKSession&)>& match)
{
    CQTKSessionList::ListLock lock(m_list);
    // Next runs before the first test, so a call without reset skips the current node and finds
    // the following match.
    if (reset) Reset();
    while (Next()) {
        if (CQTKSession* session = m_current->m_session; session && match(*session)) return true;
    }
    return false;
}

bool CQTKSessionListIterator::FindByDeviceId(QTKDeviceId deviceId, bool reset)
{
    return FindWhere(reset, [deviceId](CQTKSession& s) { return s.GetDeviceId() == deviceId; });
}

bool CQTKSessionListIterator::FindByTID(CString tid, bool reset)
{
    return FindWhere(reset, [&tid](CQTKSession& s) { return s.GetTID() == tid; });
}

bool CQTKSessionListIterator::FindByInterface(CString link, bool reset)
{
    return FindWhere(reset, [&link](CQTKSession& s) { return s.HasInterface(link); });
}

bool CQTKSessionListIterator::FindByName(CString name, bool reset)
{
    return FindWhere(reset, [&name](CQTKSession& s) { return s.GetSessionName() == name; });
}
