#pragma once
// Splits the byte stream of an RTSP connection into replies (status, headers, body) and '$'-framed
// interleaved packets. Pure code: no sockets, no request state, no CSeq matching; it refuses
// overlong lines, header floods and oversized bodies and says which. A frame that lies whole in
// the bytes fed is handed out where it lies, without a copy.
#include <QByteArray>
#include <QMap>
#include <QString>

struct tsReplyReaderCounters
{
    quint64 mlBytes = 0;    // bytes offered
    quint64 mlSkipped = 0;  // bytes between messages that are neither '$' nor 'R'
    quint64 mlFrames = 0;   // interleaved frames completed
    quint64 mlInPlace = 0;  // ... of them handed out in place
    quint64 mlReplies = 0;  // replies completed
    quint64 mlFailures = 0; // refusals
};

class tcRtspReplyReader
{
public:
    // Limits of what one reply may hold.
    static constexpr int kMaxLineBytes = 8 * 1024;
    static constexpr int kMaxHeaderLines = 128;
    static constexpr qint64 kMaxBodyBytes = 4 * 1024 * 1024;

    enum teEvent { eNone, eFrame, eReply, eFailure };
    enum teFailure { eNoFailure, eLineTooLong, eTooManyHeaders, eBodyTooLarge };

    // Back to waiting for the next message; a partial one is dropped.
    void reset();

    // Consumes bytes until one frame or reply is complete, or a refusal, or the input ends; returns
    // the bytes used. event() says what completed; its data stays valid until the next call.
    qint64 feed(const char *apData, qint64 alLength);
    teEvent event() const { return meEvent; }

    // eFrame: the channel and payload; in place, the payload points into the bytes fed.
    quint8 channel() const { return muChannel; }
    const char *payloadData() const { return mpPayload; }
    int payloadSize() const { return mnPayloadSize; }
    QByteArray payload() const { return QByteArray(mpPayload, mnPayloadSize); }

    // eReply: status (400 when the status line is not RTSP's), headers by lower-case name (a repeated
    // name keeps the last value) and body (Content-Length bytes).
    int status() const { return mnStatus; }
    // The status line's words after the code ("Service Unavailable"), trimmed; empty when none.
    const QString &reason() const { return mstrReason; }
    const QMap<QString, QString> &headers() const { return mmHeaders; }
    const QByteArray &body() const { return mabBuffer; }

    // eFailure: which limit was passed; for eBodyTooLarge the announced length.
    teFailure failure() const { return meFailure; }
    quint64 failureValue() const { return mlFailureValue; }

    const tsReplyReaderCounters &counters() const { return msCounters; }

private:
    enum teState { eWaiting = 0, eStatusLine = 1, eHeaders = 2, eBody = 3, eFrameHeader = 4, eFramePayload = 5 };
    bool takeLine(const char *&apData, qint64 &alLength, QByteArray *apLine);
    void complete(teEvent aeEvent);
    bool takeBytes(const char *&apData, qint64 &alLength);
    void parseStatusLine(const QByteArray &aabLine);
    void fail(teFailure aeFailure, quint64 alValue = 0);

    teState meState = eWaiting;
    teEvent meEvent = eNone;
    quint64 mlRemaining = 0;
    int mnHeaderLines = 0;
    quint8 muChannel = 0;
    int mnStatus = 0;
    QString mstrReason;
    QMap<QString, QString> mmHeaders;
    QByteArray mabBuffer;
    const char *mpPayload = nullptr;
    int mnPayloadSize = 0;
    teFailure meFailure = eNoFailure;
    quint64 mlFailureValue = 0;
    tsReplyReaderCounters msCounters;
};
