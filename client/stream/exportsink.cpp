/*
 * Keeps at most one export sink attached to a frame source. Starting an export links the source's
 * video and audio signals to the sink; ending, replacing or destroying the feed cuts those links
 * and queues an empty video frame as the end mark. The sink is held by a guarded pointer, so one
 * that has deleted itself reads as null.
 */
#include "exportsink.h"

#include <QMetaObject>

tcExportFeed::tcExportFeed(QObject *apSource, QObject *apParent) : QObject(apParent), mpSource(apSource)
{
    // Queued calls copy their arguments through the meta-type system, so the enum must be
    // registered by name before the first of them.
    static const int registered = qRegisterMetaType<AVCodecID>("AVCodecID");
    Q_UNUSED(registered);
}

tcExportFeed::~tcExportFeed()
{
    detach(true);
}

void tcExportFeed::detach(bool abSendEnd)
{
    // Cutting the links first keeps later source frames from being queued behind the end mark.
    QObject::disconnect(mVideoLink);
    QObject::disconnect(mAudioLink);
    if (abSendEnd && mpSink && !mpSink->isEnded())
        QMetaObject::invokeMethod(mpSink.data(), "slot_updateVideo", Qt::QueuedConnection,
                                  Q_ARG(QByteArray, QByteArray()), Q_ARG(uint, 0u),
                                  Q_ARG(AVCodecID, AV_CODEC_ID_NONE), Q_ARG(qlonglong, 0));
    mpSink.clear();
}

void tcExportFeed::begin(tcExportSink *apSink)
{
    detach(true); // a running export is ended before the new one takes its place
    if (!apSink || !mpSource)
        return;
    mpSink = apSink;
    mVideoLink = connect(mpSource, SIGNAL(sig_exportVideoFrame(QByteArray, uint, AVCodecID, qlonglong)), apSink,
                         SLOT(slot_updateVideo(QByteArray, uint, AVCodecID, qlonglong)), Qt::QueuedConnection);
    mAudioLink = connect(mpSource, SIGNAL(sig_exportAudioFrame(QByteArray)), apSink,
                         SLOT(slot_updateAudio(QByteArray)), Qt::QueuedConnection);
}

void tcExportFeed::end()
{
    detach(true);
}

bool tcExportFeed::isExporting() const
{
    return mpSink && !mpSink->isEnded();
}
