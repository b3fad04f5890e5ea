// The class library's object root: run-time class information and the save/load hook.
#pragma once

class CArchive;

// One class's name, size and base; compared by address.
struct CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    const CRuntimeClass* m_pBaseClass;

    bool IsDerivedFrom(const CRuntimeClass* base) const
    {
        for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
            if (c == base) return true;
        return false;
    }
};

// The slot order of these virtual operations is the class library's: the run-time class, the
// destructor, save/load, the validity check, the dump.
class CObject {
public:
    virtual const CRuntimeClass* GetRuntimeClass() const { return &classCObject; }
    virtual ~CObject() = default;
    virtual void Serialize(CArchive&) {}
    virtual void AssertValid() const {}
    virtual void Dump() const {}

    bool IsKindOf(const CRuntimeClass* c) const { return GetRuntimeClass()->IsDerivedFrom(c); }

    static const CRuntimeClass classCObject;

protected:
    CObject() = default;
    CObject(const CObject&) = default;
    CObject& operator=(const CObject&) = default;
};

#define RUNTIME_CLASS(name) (&name::class##name)

// Run-time class information without dynamic creation.
#define DECLARE_DYNAMIC(name)               \
public:                                     \
    static const CRuntimeClass class##name; \
    const CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_DYNAMIC(name, base)                                                                     \
    const CRuntimeClass name::class##name = {#name, static_cast<int>(sizeof(name)), RUNTIME_CLASS(base)}; \
    const CRuntimeClass* name::GetRuntimeClass() const                                                    \
    {                                                                                                     \
        return RUNTIME_CLASS(name);                                                                       \
    }
