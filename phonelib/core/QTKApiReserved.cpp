// The reserved exported slots. The counted strings some of them take by value are released when
// they return, as the caller expects.
#include "phonelib/core/QTKApiReserved.h"

#define QTK_DEFINE_RESERVED(n, shape, code)                            \
    extern "C" QTKResultCode QTKReserved##n(QTK_RESERVED_ARGS_##shape) \
    {                                                                  \
        return code;                                                   \
    }
QTK_RESERVED_SLOTS(QTK_DEFINE_RESERVED)
#undef QTK_DEFINE_RESERVED
