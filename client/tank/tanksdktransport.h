#pragma once
// One XML command through the device library's transparent channel, callable on any thread: a
// query whose reply is longer than the buffer is asked again with room for it, the reply is
// cleaned and checked against the XML bounds. Not a reader: callers read the reply text.
#include <QByteArray>
#include <QString>

namespace tnTankSdk {

// Longest reply a query is asked again for.
constexpr quint32 kMaxReplyBytes = 16 * 1024 * 1024;

struct tsReply
{
    bool sent = false;  // the library reported success (also with no reply)
    QByteArray text;    // the reply without NUL bytes and outer blanks; empty when none or refused
    quint32 length = 0; // length the library told for the reply taken; 0 when there is none
    QString error;      // the call failed, returned nothing, did not fit, or is out of the XML bounds
};

// The calling thread's last library error code, and its text (empty when it has none).
quint32 lastLibraryError(QString *apText);

tsReply askLibrary(int anLogin, const QString &astrCommand, const QString &astrRequestXml);

// Why the reply cannot be read as its answer: the call failed, returned nothing, was cut or out
// of bounds, is not well-formed XML, or its status is not "success" (looked at only with
// abStatus). Empty when it can.
QString replyProblem(const tsReply &aReply, bool abStatus);

} // namespace tnTankSdk
