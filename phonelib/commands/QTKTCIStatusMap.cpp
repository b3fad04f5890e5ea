// Test-command statuses mapped to the library's result codes, each with its log line.
#include "phonelib/commands/QTKTCILauncher.h"

#include "phonelib/core/QTKLog.h"

#include <cstdlib>

namespace {
// Turns the status text of a test command into a library result code. TCICmdErrorStatus reads the
// number in front of the first comma, searches kMappings for it from the top, logs one error line
// and returns the result of the row it found. A number without a row ends in QTK_ERR_TCI_UNMAPPED.
// The table is constant, so calls share no changing state.
struct Mapping {
    int status;
    QTKResultCode result;
    const char* line;  // null: the status text itself is logged
};

// The first matching row wins, so a status belongs here once. Results cannot be computed from
// statuses: 6021 to 6023 give 133 to 135, while the rows from 14048 to 14063 count down from 148
// to 137.
const Mapping kMappings[] = {
    {2, 21, "SCI Checksum Failure"},
    {3, 22, "SCI Byte received timed out"},
    {4, 23, "TCI communication receive Failure"},
    {8, 24, "SCI framing time out Failure"},
    {9, 25, "TCI Noise online error"},
    {10, 26, "over run Failure"},
    {3000, 27, "Invalid data length for command Failure"},
    {3001, 28, "inadequate security Failure"},
    {3002, 29, "Parameter not supported by protocol Failure"},
    {3003, 30, "Command not supported by radio mode Failure"},
    {3004, 31, "Unsupported opcode Failure"},
    {3005, 32, "Unsupported parameter for opcode Failure"},
    {3006, 33, "Generic Response"},
    {3007, 34, "Generic Failure"},
    {3010, 35, "Memory allocation Failure"},
    {3011, 36, "Internal Task Failure"},
    {3012, 37, "Test command task time out Failure"},
    {3013, 38, "Incorrect TCI mode Failure"},
    {3014, 39, "Invalid test command header length Failure"},
    {3015, 40, "TCI Phone lost Failure"},
    {3018, 41, "TCI Error String Response is returned"},
    {6006, 42, "Packet byte mismatch Failure"},
    {6014, 43, "TCI Interface not initialized Failure"},
    {6015, 44, "Queued data request failed"},
    {6016, 45, "Poll device unsuccessful error"},
    {6021, 133, "returned data exceed the capacity of response array"},
    {6022, 134, "Poll device timeout error"},
    {6023, 135, "returned error string data exceed the capacity of response array"},
    {7000, 46, "TCI Technology selected communication failure"},
    {7001, 47, "Selected protocol not found"},
    {7002, 48, "Test command not found in the TC table"},
    {7003, 49, "Too much support data sent"},
    {7004, 50, "Not enough support data"},
    {13000, 51, "TCI History buffer size exceeded"},
    {13001, 52, "TCI Instance not found"},
    {13002, 53, "TCI Maximum number of instances reached"},
    {14001, 136, nullptr},
    {14048, 148, nullptr},
    {14049, 147, nullptr},
    {14050, 146, nullptr},
    {14055, 145, nullptr},
    {14056, 144, nullptr},
    {14057, 143, nullptr},
    {14058, 142, nullptr},
    {14059, 141, nullptr},
    {14060, 140, nullptr},
    {14061, 139, nullptr},
    {14062, 138, nullptr},
    {14063, 137, nullptr},
};
}  // namespace

QTKResultCode CQTKTCILauncher::TCICmdErrorStatus(const CString& statusText)
{
    // A text starting with "3010," gives 3010 and so result 35; without a comma the whole text is
    // parsed. Text that does not start with a number gives 0, which has no row and ends as
    // unmapped.
    const int status = std::atoi(statusText.SpanExcluding(",").GetString());
    for (const Mapping& m : kMappings) {
        if (m.status != status) continue;
        // For a row with a null line the whole status text is logged, including what follows the
        // comma, since the table has no wording of its own for it.
        QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_TCI, "CQTKTCILauncher::TCICmdErrorStatus() %s",
               m.line ? m.line : statusText.GetString());
        return m.result;
    }
    QTKLog(QTK_NO_DEVICE_ID, QTK_LOG_ERROR, QTK_LOGCAT_TCI,
           "CQTKTCILauncher::TCICmdErrorStatus() Default error case unknown error");
    return QTK_ERR_TCI_UNMAPPED;
}
