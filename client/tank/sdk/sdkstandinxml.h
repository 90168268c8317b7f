#pragma once
// The stand-in's transparent XML commands over one simulated recorder: parses the
// request, answers queries from the recorder's store and applies edits to it.
// Pure: no locks, no buffers, no faults (the caller applies those).
#include "sdkstandin.h"

#include <QByteArray>
#include <cstdint>

namespace tnSdkStandIn {

struct tsCommandResult
{
    bool ok = false;
    uint32_t error = 0;     // set when not ok
    bool malformed = false; // the request was not well-formed XML
    QByteArray reply;       // UTF-8 response document
};

// The analytics commands and their catalogues; false in apHandled when not one of them.
tsCommandResult runAnalytics(tsRecorder &arRecorder, const QString &astrCommand, const QString &astrRequest,
                             bool *apHandled);

tsCommandResult runCommand(tsRecorder &arRecorder, const QString &astrCommand, const QString &astrRequest);

} // namespace tnSdkStandIn
