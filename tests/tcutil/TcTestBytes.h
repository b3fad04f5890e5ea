// Byte and reply-text helpers of the test-command library tests.
#pragma once

#include "tcutil/TCIStringArray.h"
#include "tcutil/TCIStatus.h"

#include <string>
#include <vector>

namespace tctest {

using Bytes = std::vector<BYTE>;

inline CByteArray ToArray(const Bytes& b)
{
    CByteArray a;
    for (BYTE x : b) a.Add(x);
    return a;
}

// "RESP_ACK 01 02" style: the reply texts joined by blanks.
inline std::string Joined(const CStringArray& texts)
{
    std::string out;
    for (const CString& t : texts) {
        if (!out.empty()) out += ' ';
        out += t.GetString();
    }
    return out;
}

inline std::string Code(const C_TCIStatus& s)
{
    return s.GetCode().GetString();
}

}  // namespace tctest
