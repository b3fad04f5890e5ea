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
    m_useLock.Lock();
    if (++m_useCount == 1) m_idleEvent.ResetEvent();
    int count = m_useCount;
    m_useLock.Unlock();
    return count;
}

int CQTKSessionNode::Release()
{
    // The event changes under the lock, so it never disagrees with the count.
    m_useLock.Lock();
    if (--m_useCount == 0) m_idleEvent.SetEvent();
    int count = m_useCount;
    m_useLock.Unlock();
    return count;
}

bool CQTKSessionNode::WaitIdle(DWORD timeoutMs)
{
    // A stopping thread parks the node instead of waiting on.
    if (qtk::threads::WaitUnlessStopping(m_idleEvent.Handle(), timeoutMs) != WAIT_OBJECT_0) return false;
    return UseCount() == 0;
}

int CQTKSessionNode::UseCount()
{
    m_useLock.Lock();
    int count = m_useCount;
    m_useLock.Unlock();
    return count;
}
