// Session-list nodes and their use counts.
#include "phonelib/sessions/QTKSessionNode.h"

#include "phonelib/core/QTKThreadStop.h"
#include "phonelib/sessions/QTKSession.h"

CQTKSessionNode::CQTKSessionNode(CQTKSession* session) : m_session(session) {}

CQTKSessionNode::~CQTKSessionNode()
{
    delete m_session;
}

int CQTKSessionNode::AddRef()
{
    CQTKSingleLock lock(m_useLock);
    return ++m_useCount;
}

int CQTKSessionNode::Release()
{
    // The waiter deletes the node once it holds the lock after this: nothing here touches the node
    // after the lock is left.
    CQTKSingleLock lock(m_useLock);
    if (--m_useCount == 0 && m_idleWaiters > 0) m_idleEvent.SetEvent();
    return m_useCount;
}

bool CQTKSessionNode::WaitIdle(DWORD timeoutMs)
{
    {
        CQTKSingleLock lock(m_useLock);
        if (m_useCount == 0) return true;
        if (m_idleWaiters++ == 0) m_idleEvent.ResetEvent();
    }
    // A stopping thread parks the node instead of waiting on.
    const DWORD waited = qtk::threads::WaitUnlessStopping(m_idleEvent.Handle(), timeoutMs);
    CQTKSingleLock lock(m_useLock);
    --m_idleWaiters;
    return waited == WAIT_OBJECT_0 && m_useCount == 0;
}

int CQTKSessionNode::UseCount()
{
    CQTKSingleLock lock(m_useLock);
    return m_useCount;
}
