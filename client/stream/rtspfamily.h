#pragma once
// Where a recorder family's RTSP session departs from plain RTSP: the general session asks these at
// its few decision points, and this base gives plain RTSP's answers. The eric family's answers are in
// rtspstreameric.cpp. It holds no session state of its own and sends nothing by itself.
#include <QByteArray>
#include <QString>

class tcMediaReceiver;

class tcRtspFamily
{
public:
    virtual ~tcRtspFamily() = default;

    // Joins the family's own units to the session and its media path, once, before any packet.
    virtual void attach(tcMediaReceiver &) {}
    // A DDNS lookup asks for the device's video (RTSP) port, and the port found is reported as such.
    virtual bool asksDdnsForVideoPort() const { return false; }
    // Once three seconds pass without a request, the session is kept alive by a command request.
    virtual bool keepsAliveByCommand() const { return false; }
    // A video packet repeating the highest sequence number seen is dropped.
    virtual bool dropsRepeatedPackets() const { return false; }

    // Requests. The address of the one about to be sent; false: plain RTSP's.
    virtual bool requestUrl(QString &) const { return false; }
    // Before a request is built; false: nothing goes out.
    virtual bool beforeRequest() { return true; }
    // The Range of a playback PLAY; empty: none.
    virtual QString playbackRange() const { return QString(); }
    // Whether the request of a state carries the Session header.
    virtual bool sendsSession(int) const { return true; }
    // The body of a GET_PARAMETER request (none: a plain keep-alive); false: the session ended instead.
    virtual bool getParameterBody(QByteArray &, QString &) { return true; }

    // Replies. The next state after the last SETUP reply and after the PLAY reply, given plain RTSP's.
    virtual int afterSetup(int aiPlain) { return aiPlain; }
    virtual int afterPlay(int aiPlain) { return aiPlain; }
    // The next state after a GET_PARAMETER reply (its body may be changed in place), given plain RTSP's.
    virtual int afterGetParameter(QByteArray &, int aiPlain) { return aiPlain; }
};
