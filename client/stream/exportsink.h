#pragma once
// The receiving end of an export or live capture, and the feed that keeps at most one of them
// attached to a stream's frames.
#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

extern "C" {
#include <libavcodec/codec_id.h>
}

Q_DECLARE_METATYPE(AVCodecID)

// A clip writer: takes access units (with input padding) and audio payloads; an empty video
// array ends the export, after which the writer ignores frames and may delete itself.
class tcExportSink : public QObject
{
    Q_OBJECT
public:
    explicit tcExportSink(QObject *apParent = nullptr) : QObject(apParent) {}
    virtual bool isEnded() const = 0;
    // Why the export ends when it was not asked to (its stream closed, went silent or failed): told
    // by whoever ends it so, just before it ends. The first cause is kept.
    void setEndCause(const QString &astrCause)
    {
        if (mstrEndCause.isEmpty() && !isEnded())
            mstrEndCause = astrCause;
    }
    QString endCause() const { return mstrEndCause; }

public slots:
    virtual void slot_updateVideo(QByteArray aabVideoPkt, uint auiTimestamp, AVCodecID aeAVCodec,
                                  qlonglong alFrameTime) = 0;
    virtual void slot_updateAudio(QByteArray aabAudio) = 0;
    virtual void slot_endExport() = 0;

private:
    QString mstrEndCause;
};

// Connects a frame source (signals sig_exportVideoFrame / sig_exportAudioFrame) to one sink at a
// time. A sink that is replaced gets its end frame first; a sink that deleted itself is dropped.
class tcExportFeed : public QObject
{
    Q_OBJECT
public:
    explicit tcExportFeed(QObject *apSource, QObject *apParent = nullptr);
    ~tcExportFeed() override;

    void begin(tcExportSink *apSink);
    void end();
    bool isExporting() const;
    tcExportSink *sink() const { return mpSink.data(); }

private:
    void detach(bool abSendEnd);

    QObject *mpSource;
    QPointer<tcExportSink> mpSink;
    QMetaObject::Connection mVideoLink, mAudioLink;
};
