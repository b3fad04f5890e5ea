// One node of the session list: the owned session, its links and the use count of the iterators on it.
#pragma once

#include "phonelib/core/QTKLock.h"

#include <atomic>

class CQTKSession;

class CQTKSessionNode {
public:
    explicit CQTKSessionNode(CQTKSession* session);
    CQTKSessionNode(const CQTKSessionNode&) = delete;
    CQTKSessionNode& operator=(const CQTKSessionNode&) = delete;
    // Deletes the session when the node still holds it.
    virtual ~CQTKSessionNode();

    // New use count.
    int AddRef();
    int Release();
    // True when the count is 0 within the timeout. Once true the last user has left the use lock, so
    // the node may be deleted.
    bool WaitIdle(DWORD timeoutMs);
    int UseCount();

    // Links change under the list lock while readers step without it: one atomic word each.
    std::atomic<CQTKSessionNode*> m_next{nullptr};      // toward the tail
    std::atomic<CQTKSessionNode*> m_previous{nullptr};  // toward the head
    CQTKSession* m_session;                             // owned; none in the sentinels
    std::atomic<bool> m_removed{false};                 // set when Delete or Detach unlinks the node
    std::atomic<bool> m_trashed{false};                 // parked on the trash list

private:
    // Iterators step on and off nodes all the time: the count lives under a lock that stays in user
    // space, and the idle event is touched only while a removal waits for it.
    int m_useCount = 0;
    int m_idleWaiters = 0;
    CQTKCriticalSection m_useLock;
    CEvent m_idleEvent{false, true};  // manual reset; signalled when the count falls to 0 under a waiter
};
