// The detection callbacks' pass over one record, on a thread of the library's own that runs only that
// pass: a callback that ends its thread ends the pass, and the device-change thread goes on. The pass
// counts as a caller inside the library, which a stop never ends.
#pragma once

#include "phonelib/api/QTKTypes.h"
#include "platform/afx/AfxString.h"

namespace qtk::detection {

// Runs the pass over a copy of the record, whose symbolic name and product string (reserved1) are name
// and product, and waits until it ends, bounded by the calling thread's stop; no pass starts while the
// library stops. 1 when a callback was called and none threw, else 0 (also for a pass that did not
// end before the stop). Without a thread of its own no callback is called (logged).
int RunPass(const QTKNotifyStruct& record, const CString& name, const CString& product);

// True on a pass's thread, where the detection callbacks run: a start or stop there would wait for it.
bool IsPassThread();

}  // namespace qtk::detection
