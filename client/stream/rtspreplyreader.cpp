/*
 * Cuts the incoming bytes into RTSP replies and '$' frames with a state machine that bears any
 * split of the input. feed() runs the current state until a message completes, a limit is passed
 * or the bytes run out; takeLine() and takeBytes() gather partial pieces in one shared buffer,
 * emptied where a message starts. mlRemaining serves both as the outstanding size of a frame and
 * as the body length learnt from the headers. complete() and fail() return to waiting and set the
 * event that ends the loop, so the caller reads the result before feeding the rest.
 */
#include "rtspreplyreader.h"

#include <QList>
#include <QtEndian>
#include <cstring>

// Leaves the buffer, headers and status alone, so a reply already handed out stays readable; the
// two message starts in feed() empty what they need.
void tcRtspReplyReader::reset()
{
    meState = eWaiting;
    mlRemaining = 0;
    mnHeaderLines = 0;
}

// Drops the half-read message but keeps mnStatus and mstrReason, so the caller can still see the
// status line of a reply refused for its headers or body.
void tcRtspReplyReader::fail(teFailure aeFailure, quint64 alValue)
{
    reset();
    mabBuffer.clear();
    mmHeaders.clear();
    meFailure = aeFailure;
    mlFailureValue = alValue;
    meEvent = eFailure;
    ++msCounters.mlFailures;
}

void tcRtspReplyReader::complete(teEvent aeEvent)
{
    meState = eWaiting;
    meEvent = aeEvent;
    ++(aeEvent == eFrame ? msCounters.mlFrames : msCounters.mlReplies);
}

// Moves bytes up to a line feed into the buffer, dropping carriage returns; true with the line once
// the line feed came. A line longer than the limit is refused.
bool tcRtspReplyReader::takeLine(const char *&apData, qint64 &alLength, QByteArray *apLine)
{
    const char *pEnd = static_cast<const char *>(memchr(apData, '\n', static_cast<size_t>(alLength)));
    const qint64 lTake = pEnd ? (pEnd - apData) : alLength;
    for (qint64 i = 0; i < lTake; ++i)
        if (apData[i] != '\r')
            mabBuffer.append(apData[i]);
    apData += lTake;
    alLength -= lTake;
    // Tested whether or not the line feed came, so a line that never ends is refused once it
    // passes 8192 bytes instead of growing without limit.
    if (mabBuffer.size() > kMaxLineBytes) {
        fail(eLineTooLong);
        return false;
    }
    if (!pEnd)
        return false;
    ++apData; // the line feed
    --alLength;
    *apLine = mabBuffer;
    mabBuffer.clear();
    return true;
}

// Moves up to the outstanding byte count into the buffer; true once nothing is outstanding.
bool tcRtspReplyReader::takeBytes(const char *&apData, qint64 &alLength)
{
    // Taking the smaller count leaves the bytes of the next message to the caller.
    const qint64 lTake = qMin<qint64>(alLength, static_cast<qint64>(mlRemaining));
    mabBuffer.append(apData, static_cast<int>(lTake));
    apData += lTake;
    alLength -= lTake;
    mlRemaining -= static_cast<quint64>(lTake);
    return mlRemaining == 0;
}

// "RTSP/1.0 503 Service Unavailable" gives status 503 and the reason "Service Unavailable". An
// unreadable code gives 0, and a line that does not start with RTSP gives 400.
void tcRtspReplyReader::parseStatusLine(const QByteArray &aabLine)
{
    const QList<QByteArray> lParts = aabLine.split(' ');
    const QByteArray abProto = lParts.value(0).split('/').value(0);
    bool bOk = false;
    const int nStatus = lParts.size() >= 2 ? lParts.at(1).trimmed().toInt(&bOk) : 0;
    mstrReason.clear();
    if (lParts.size() >= 2 && abProto.compare("RTSP", Qt::CaseInsensitive) == 0) {
        mnStatus = bOk ? nStatus : 0;
        // Printable words only: the phrase is shown to the operator.
        QByteArray abReason;
        for (const char c : lParts.mid(2).join(' ').left(80))
            if (c >= 0x20 && c < 0x7f)
                abReason += c;
        mstrReason = QString::fromLatin1(abReason).simplified();
    } else {
        mnStatus = 400;
    }
}

qint64 tcRtspReplyReader::feed(const char *apData, qint64 alLength)
{
    meEvent = eNone;
    const char *pStart = apData;
    // One event at most per call: going on would overwrite the payload pointer or headers before
    // the caller has seen them.
    while (alLength > 0 && meEvent == eNone) {
        switch (meState) {
        case eWaiting: {
            const char c = *apData++;
            --alLength;
            if (c == '$') {
                if (mabBuffer.capacity() < 2048)
                    mabBuffer.reserve(2048); // reserved: emptying it keeps the memory
                mabBuffer.resize(0);
                // One channel byte and a big-endian length follow the '$': 00 05 B4 means channel
                // 0 and 1460 payload bytes.
                mlRemaining = 3;
                meState = eFrameHeader;
            } else if (c == 'R') {
                mabBuffer.clear();
                mmHeaders.clear();
                mnHeaderLines = 0;
                mabBuffer.append(c);
                mlRemaining = 0;
                meState = eStatusLine;
            } else {
                ++msCounters.mlSkipped;
            }
            break;
        }
        case eFrameHeader: {
            if (takeBytes(apData, alLength)) {
                const uchar *h = reinterpret_cast<const uchar *>(mabBuffer.constData());
                muChannel = h[0];
                mlRemaining = qFromBigEndian<quint16>(h + 1);
                mabBuffer.resize(0); // keeps the buffer for the next frame
                meState = eFramePayload;
                // An empty frame must complete here. The loop ends with the input, so the payload
                // state would report it only after a further byte arrived.
                if (mlRemaining == 0) {
                    mpPayload = mabBuffer.constData();
                    mnPayloadSize = 0;
                    complete(eFrame);
                }
            }
            break;
        }
        case eFramePayload: {
            // In place only when the whole payload lies in this input. One begun in an earlier
            // call is finished through the buffer, because its first bytes are no longer in the
            // caller's block.
            if (mabBuffer.isEmpty() && static_cast<quint64>(alLength) >= mlRemaining) {
                mpPayload = apData;
                mnPayloadSize = static_cast<int>(mlRemaining);
                apData += mlRemaining;
                alLength -= static_cast<qint64>(mlRemaining);
                mlRemaining = 0;
                ++msCounters.mlInPlace;
                complete(eFrame);
            } else if (takeBytes(apData, alLength)) {
                mpPayload = mabBuffer.constData();
                mnPayloadSize = mabBuffer.size();
                complete(eFrame);
            }
            break;
        }
        case eStatusLine: {
            QByteArray abLine;
            if (!takeLine(apData, alLength, &abLine))
                break;
            parseStatusLine(abLine);
            mlRemaining = 0;
            meState = eHeaders;
            break;
        }
        case eHeaders: {
            QByteArray abLine;
            if (!takeLine(apData, alLength, &abLine))
                break;
            if (abLine.isEmpty()) {
                if (mlRemaining > 0) {
                    meState = eBody;
                } else {
                    complete(eReply);
                }
                break;
            }
            if (++mnHeaderLines > kMaxHeaderLines) {
                fail(eTooManyHeaders);
                break;
            }
            const int nColon = abLine.indexOf(':');
            // A line without a colon is ignored, but it has already counted towards the header
            // limit.
            if (nColon < 0)
                break;
            const QString strName = QString::fromLatin1(abLine.left(nColon)).toLower();
            const QString strValue = QString::fromLatin1(abLine.mid(nColon + 1)).trimmed();
            mmHeaders.insert(strName, strValue);
            // The length is kept in mlRemaining until the blank line, which then leads to the body
            // or, at zero, completes the reply. An unreadable length counts as zero; 4194304 is
            // still accepted, 4194305 is refused.
            if (strName == QLatin1String("content-length")) {
                bool bOk = false;
                const qulonglong lLen = strValue.toULongLong(&bOk);
                if (!bOk)
                    mlRemaining = 0;
                else if (lLen > static_cast<qulonglong>(kMaxBodyBytes))
                    fail(eBodyTooLarge, lLen);
                else
                    mlRemaining = lLen;
            }
            break;
        }
        case eBody: {
            if (takeBytes(apData, alLength))
                complete(eReply);
            break;
        }
        }
    }
    const qint64 lUsed = apData - pStart;
    msCounters.mlBytes += static_cast<quint64>(lUsed);
    return lUsed;
}
