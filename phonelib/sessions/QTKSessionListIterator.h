// A position in the session list. It always holds one use of the node it stands on, which keeps that
// node and its session alive while the iterator is there, even after the node was removed.
#pragma once

#include "phonelib/api/QTKTypes.h"

#include <functional>

class CQTKSession;
class CQTKSessionList;
class CQTKSessionNode;

class CQTKSessionListIterator {
public:
    // Stands on the head.
    explicit CQTKSessionListIterator(CQTKSessionList& list);
    CQTKSessionListIterator(const CQTKSessionListIterator&) = delete;
    CQTKSessionListIterator& operator=(const CQTKSessionListIterator&) = delete;
    virtual ~CQTKSessionListIterator();

    // On a node that is linked in the list (neither sentinel, nor removed, nor trashed).
    bool IsValid() const;
    // Each step answers IsValid afterwards.
    bool Reset();
    bool ResetToTail();
    // From a node no longer linked, Next ends the walk on the tail and Prev on the head.
    bool Next();
    bool Prev();
    bool SetNode(CQTKSessionNode* node);
    CQTKSession* GetSession();
    bool IsCurrentRemoved() const;

    // Steps on (from the head with reset) to the first match; ends on the tail when none matches.
    bool FindByDeviceId(QTKDeviceId deviceId, bool reset);
    bool FindByTID(CString tid, bool reset);
    bool FindByInterface(CString link, bool reset);
    bool FindByName(CString name, bool reset);
    // The walk behind the finds, under the list lock: steps on until match answers true.
    bool FindWhere(bool reset, const std::function<bool(CQTKSession&)>& match);

    CQTKSessionNode* GetNode() const { return m_current; }

private:
    friend class CQTKSessionList;
    enum class Where { Head, Tail, Next, Prev, Node };
    bool Step(Where where, CQTKSessionNode* target = nullptr);

    CQTKSessionNode* m_current;
    CQTKSessionList& m_list;
};
