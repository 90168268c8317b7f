/*
 * Plays one clip in a widget. The reader is used on the GUI thread, its frames cross to the
 * decoder's thread through the decodeFrame signal, and finished pictures come back to
 * slot_DisplayFrame to be painted. slot_nextFrameTimeout drives playback: it releases the frame
 * held in mpNextFrame, reads the next one and sets the single-shot timer for it. An empty
 * mpNextFrame makes it place the reader anew at the clock's time, which is how speedTimeChange
 * restarts playback after a change of speed or time.
 */
#include "filecontroller.h"

#include "blockingcall.h"
#include "avfilereader.h"
#include "branding.h"
#include "filedecoder.h"
#include "playbackapp.h"
#include "playerctls.h"

#include <QDebug>
#include <QPainter>
#include <QThread>

// A parent that is no tcPlaybackApp leaves mpApp null, and slot_nextFrameTimeout then returns
// without touching the reader.
tcFileController::tcFileController(const QString &fileName, const QDateTime &startTime, const QString &label,
                                   QWidget *parent)
    : QWidget(parent), mpMainWindow(parent), mpApp(qobject_cast<tcPlaybackApp *>(parent)), mstrFileName(fileName),
      mstrLabel(label), mdtStartTime(startTime), mpReader(tcAVFileReader::create())
{
    initPlayerResources();
    mPixmap = QPixmap(tcBranding::instance()->resolve(QStringLiteral("Logos/PlayerEmptyView.png"),
                                                     QStringLiteral(":/ctrls/Resources/Logos/PlayerEmptyView.png")));
    // Every pixel is painted: nothing of the window is drawn under the tile first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // A tile without a clip ends here: mpDecoder and its thread stay null, which sendViewSize and
    // the destructor allow for, and mbOpen stays false.
    if (mstrFileName.isEmpty())
        return;

    mFrameTimer.setSingleShot(true);
    connect(&mFrameTimer, &QTimer::timeout, this, &tcFileController::slot_nextFrameTimeout);
    registerAVFrameType();
    mpDecoder = new tcFileDecoder;
    mpDecoder->setStreamName(mstrFileName);
    mpDecoderThread = new QThread;
    // From here on decodeFrame is delivered through the thread's event loop, because the decoder,
    // as receiver, belongs to another thread than the emitting tile.
    mpDecoder->moveToThread(mpDecoderThread);
    connect(mpDecoder, &QObject::destroyed, mpDecoderThread, &QObject::deleteLater);
    connect(this, &tcFileController::decodeFrame, mpDecoder, &tcFileDecoder::decodeFrame);
    connect(mpDecoder, &tcFileDecoder::sig_PixmapReady, this, &tcFileController::slot_DisplayFrame);
    // The thread's last work is seen by the destructor after its wait.
    connect(mpDecoderThread, &QThread::finished, mpDecoderThread, [] { tnThreads::handOverRelease(); },
            Qt::DirectConnection);
    mpDecoderThread->start(QThread::InheritPriority);

    mpReader->setFileName(mstrFileName);
    mpReader->setStartTime(mdtStartTime);
    if (mpReader->open() < 0) {
        qWarning().noquote() << QStringLiteral("Failed to Open File for playback: ") + mstrFileName;
        // mbOpen stays false, so the tile keeps painting its starting picture and speedTimeChange
        // does nothing.
        mpReader->close();
    } else {
        int w = 0, h = 0;
        mpReader->videoSize(w, h);
        // Size and parameters go in directly, under the decoder's mutex, and before any frame is
        // sent: the codec is opened when the first frame arrives and reads both then.
        mpDecoder->setVideoSize(w, h);
        mpDecoder->setCodecParameters(mpReader->videoCodecParameters());
        mbOpen = true;
        // Sends the first key frame and up to ten more video frames, so that a picture can show
        // before the clock drives the tile. Audio frames are skipped and not counted.
        readFrames(false);
        int sent = 0;
        while (sent < 10) {
            tpAVFrame frame;
            int status = 0;
            mpReader->readFramesUntil(frame, status, false, QDateTime());
            if (status < 0)
                break;
            if (frame->audio)
                continue;
            sendToDecoder(frame);
            ++sent;
        }
    }
    const QDateTime end = endTime();
    qDebug() << end << "Duration: " << mdtStartTime.secsTo(end);
}

tcFileController::~tcFileController()
{
    qDebug() << "FileController Destructor FileName:" << mstrFileName;
    mFrameTimer.stop();
    if (mpDecoderThread) {
        // The thread object is deleted by hand below, so its deletion through the decoder's
        // destroyed signal is taken away first.
        disconnect(mpDecoder, &QObject::destroyed, mpDecoderThread, &QObject::deleteLater);
        mpDecoderThread->quit();
        // The decoder may be deleted from this thread only once its own thread has ended and no
        // slot of it can still be running.
        mpDecoderThread->wait();
        tnThreads::handOverAcquire(); // Qt's wait is out of the sanitizer's sight
        delete mpDecoderThread;
        mpDecoderThread = nullptr;
    }
    delete mpDecoder;
    mpNextFrame.reset();
    tcAVFileReader::destroy(mpReader);
}

QDateTime tcFileController::endTime()
{
    return mpReader->endTime();
}

void tcFileController::setPaintFlag(bool selected)
{
    mbSelected = selected;
    update();
}

// Reads on to the next key video frame; forward it goes to the decoder, reverse it is dropped.
bool tcFileController::readFrames(bool abReverse)
{
    for (;;) {
        tpAVFrame frame;
        int status = 0;
        mpReader->readFrame(frame, status);
        if (status < 0)
            return false;
        if (frame->audio || !frame->keyFrame)
            continue;
        if (!abReverse) {
            // Makes the decoder give out this picture at once instead of holding it until later
            // frames arrive.
            frame->alone = true;
            sendToDecoder(frame);
        }
        return true;
    }
}

bool tcFileController::showPictureBefore(const QDateTime &adtTime)
{
    if (mpReader->seek(adtTime, true) < 0)
        return true;
    bool sent = false;
    bool more = false;
    for (;;) {
        tpAVFrame frame;
        int status = 0;
        mpReader->readFrame(frame, status);
        if (status < 0)
            break;
        // Only a frame later than the wanted time ends the loop, and only after something was
        // sent. With a key frame at second 3 and time 5, the frames from 3 up to and including 5
        // are sent.
        if (!frame->audio && sent && frame->frameTime > adtTime) {
            more = true;
            break;
        }
        // Before the first key frame, other video frames are passed over, since they cannot be
        // decoded without it.
        if (frame->audio || (!sent && !frame->keyFrame))
            continue;
        sent = true;
        sendToDecoder(frame);
    }
    if (sent) {
        // The decoder gives out the pictures it still holds; the last is the one at t.
        auto end = tpAVFrame::create();
        end->endOfStream = true;
        sendToDecoder(end);
    }
    return more;
}

void tcFileController::sendToDecoder(const tpAVFrame &apFrame)
{
    // Counted before the signal goes out: decodeFrame lowers the count on the other thread and
    // must not get there first.
    mpDecoder->frameQueued();
    tnThreads::handOverRelease(); // the frame crosses to the decoding thread inside Qt
    emit decodeFrame(apFrame);
}

void tcFileController::slot_nextFrameTimeout()
{
    if (!mbOpen || !mpApp)
        return;
    tcPlayerCtls *ctls = mpApp->playerCtls();
    const QDateTime t = ctls->currentPlayTime();
    const int s = ctls->speed();

    // The frame whose time has come is taken out before anything else, so that mpNextFrame holds a
    // frame after this call only if a new one is found below.
    if (mpNextFrame) {
        tpAVFrame frame = mpNextFrame;
        mpNextFrame.reset();
        if (frame->audio) {
            if (mbSelected && s == 1)
                mpApp->playAudioFrame(frame);
        } else if (mbVisible) {
            // A decoding thread that cannot keep up skips to the next key frame instead of falling
            // further and further behind the clock.
            if (!frame->keyFrame && mpDecoder->backlog() > kMaxDecoderBacklog)
                mbKeyFrameSent = false;
            if (frame->keyFrame || mbKeyFrameSent) {
                mbKeyFrameSent = true;
                mdtLastReleased = frame->frameTime;
                sendToDecoder(frame);
            }
        }
    } else {
        mbKeyFrameSent = false;
        const bool seeked = mpReader->seek(t) >= 0;
        if (seeked && readFrames(false)) {
            // readFrames has moved the reader past the key frame it sent, so reading returns to
            // the clock's time. mbKeyFrameSent is still false, which holds back video until the
            // next key frame is released.
            mpReader->seek(t);
        } else if (showPictureBefore(t)) {
            // No key frame from t on, but frames: reading goes on from the key frame before t.
            mpReader->seek(t, true);
        }
    }

    if (s == 0)
        return;
    // In reverse mpNextFrame stays empty, so each timeout, 100 ms apart, goes through the
    // repositioning above and shows a single picture for the clock's new time.
    if (s < 0) {
        mpReader->seek(t);
        readFrames(true);
        mFrameTimer.start(100);
        return;
    }
    for (;;) {
        tpAVFrame frame;
        int status = 0;
        mpReader->readFramesUntil(frame, status, true, t);
        if (status < 0) {
            // The clip ended: the decoder gives out the pictures it still holds.
            if (mbKeyFrameSent) {
                auto end = tpAVFrame::create();
                end->endOfStream = true;
                sendToDecoder(end);
            }
            break;
        }
        // At normal speed each frame waits its turn, audio included. At higher speeds only key
        // video frames do, each decoded on its own because the frames between them are left out.
        if (s == 1 || (!frame->audio && frame->keyFrame)) {
            frame->alone = s > 1;
            mpNextFrame = frame;
            break;
        }
    }
    if (mpNextFrame) {
        const qint64 ms = t.msecsTo(mpNextFrame->frameTime);
        // Clip time is divided by the speed: a frame 400 ms ahead at speed 4 is due in 100 ms. One
        // already behind the clock gets 0, so late frames follow each other without delay.
        mFrameTimer.start(ms > 0 ? int(qMin<qint64>(ms / s, std::numeric_limits<int>::max())) : 0);
    }
}

void tcFileController::speedTimeChange(bool timechange)
{
    if (!mbOpen)
        return;
    qDebug() << "FileController: " << mstrFileName << (timechange ? " TimeChange" : " SpeedChange");
    mFrameTimer.stop();
    // Emptying the waiting frame is what makes the call below seek instead of releasing a frame of
    // the old position.
    mpNextFrame.reset();
    flushAudioOutput();
    slot_nextFrameTimeout();
}

void tcFileController::slot_DisplayFrame(QPixmap acPixmap)
{
    tnThreads::handOverAcquire();
    mPixmap = acPixmap;
    ++mnPictures;
    update();
}

void tcFileController::paintEvent(QPaintEvent *apEvent)
{
    QWidget::paintEvent(apEvent);
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QSize device = size() * devicePixelRatioF();
    // Both sizes are in device pixels: a 400x300 tile at ratio 1.5 needs a 600x450 picture.
    // Others, such as the starting picture or one decoded before a resize, are stretched below.
    if (mPixmap.size() == device) {
        // Converted to this size and format by the decoding thread: copied as it is.
        mPixmap.setDevicePixelRatio(devicePixelRatioF());
        painter.drawPixmap(QPoint(0, 0), mPixmap);
    } else {
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawPixmap(QRect(0, 0, width(), height()), mPixmap);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    }
    QPen pen(QColor(255, 242, 0));
    pen.setWidth(5);
    painter.setPen(pen);
    if (mbSelected) {
        // The 5-pixel pen along (0, 0)-(width - 1, height - 1) shows its inner half: filled, not
        // stroked, at every picture.
        const int band = 3;
        const QColor yellow = pen.color();
        painter.fillRect(0, 0, width(), band, yellow);
        painter.fillRect(0, height() - band, width(), band, yellow);
        painter.fillRect(0, band, band, height() - 2 * band, yellow);
        painter.fillRect(width() - band, band, band, height() - 2 * band, yellow);
    }
    if (!mstrLabel.isEmpty()) {
        // A black copy one pixel to the right and below goes first, so that the yellow caption
        // stays readable on bright pictures.
        painter.setPen(Qt::black);
        painter.drawText(11, 21, mstrLabel);
        painter.setPen(pen);
        painter.drawText(10, 20, mstrLabel);
    }
}

void tcFileController::resizeEvent(QResizeEvent *apEvent)
{
    QWidget::resizeEvent(apEvent);
    sendViewSize();
}

void tcFileController::sendViewSize()
{
    // The same device-pixel size that paintEvent compares with, so that decoded pictures can be
    // copied unscaled.
    if (mpDecoder)
        mpDecoder->setViewSize(size() * devicePixelRatioF());
}

void tcFileController::showEvent(QShowEvent *apEvent)
{
    mbVisible = true;
    sendViewSize();
    QWidget::showEvent(apEvent);
}

void tcFileController::hideEvent(QHideEvent *apEvent)
{
    // While hidden, the timer goes on reading through the clip, but video frames that fall due are
    // not sent for decoding.
    mbVisible = false;
    QWidget::hideEvent(apEvent);
}
