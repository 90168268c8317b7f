#pragma once
// The stand-in's transparent XML commands over one simulated recorder: parses the
// request, answers queries from the recorder's store and applies edits to it.
// Pure: no locks, no buffers, no faults (the caller applies those).
#include "sdkstandin.h"

#include <QByteArray>
#include <QDomElement>
#include <cstdint>

namespace tnSdkStandIn {

struct tsCommandResult
{
    bool ok = false;
    uint32_t error = 0;     // set when not ok
    QString why;            // the refusal's reason, told with the error
    bool malformed = false; // the request was not well-formed XML
    QByteArray reply;       // UTF-8 response document
};

// The analytics commands and their catalogues; false in apHandled when not one of them.
tsCommandResult runAnalytics(tsRecorder &arRecorder, const QString &astrCommand, const QString &astrRequest,
                             bool *apHandled);

// A refusal: the call fails with the code and the reason.
tsCommandResult refusal(uint32_t anError, const QString &astrWhy);

// Rights levels of the account table: 1 administrator, 2 advanced, 4 ordinary.
bool isRightsLevel(int anLevel);

// Checks an analytics edit against what the recorder takes; empty when it is whole.
// Sets apError to the refusal's code.
QString analyticsEditProblem(const QString &astrCommand, const QDomElement &aContent, uint32_t *apError);

tsCommandResult runCommand(tsRecorder &arRecorder, const QString &astrCommand, const QString &astrRequest);

} // namespace tnSdkStandIn
