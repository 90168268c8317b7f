#pragma once
// One playback tile: plays one clip in step with the transport bar's clock. The clip is read on the
// GUI thread, its video decoded on the tile's own thread, and the pictures painted stretched under
// the tile's caption.
#include "avframe.h"

#include <QDateTime>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

class tcAVFileReader;
class tcFileDecoder;
class tcPlaybackApp;
class QThread;

class tcFileController : public QWidget
{
    Q_OBJECT
public:
    // Video frames waiting for the decoding thread beyond which frames that need earlier ones are
    // dropped until the next key frame (one second at 25 pictures per second).
    static constexpr int kMaxDecoderBacklog = 25;

    tcFileController(const QString &fileName, const QDateTime &startTime, const QString &label, QWidget *parent);
    ~tcFileController() override;

    void speedTimeChange(bool timechange);
    QDateTime endTime();
    void setPaintFlag(bool selected);

    bool isSelected() const { return mbSelected; }
    bool isOpen() const { return mbOpen; }
    QString fileName() const { return mstrFileName; }
    QString label() const { return mstrLabel; }
    int viewIndex() const { return mnViewIndex; }
    void setViewIndex(int anIndex) { mnViewIndex = anIndex; }
    QPixmap pixmap() const { return mPixmap; }
    bool frameTimerActive() const { return mFrameTimer.isActive(); }
    int frameTimerInterval() const { return mFrameTimer.interval(); }
    tpAVFrame waitingFrame() const { return mpNextFrame; }
    // Probes: pictures painted so far, and the time of the last video frame released to the decoder.
    int picturesShown() const { return mnPictures; }
    tcFileDecoder *decoder() const { return mpDecoder; }
    QDateTime lastReleasedVideoTime() const { return mdtLastReleased; }

signals:
    void decodeFrame(tpAVFrame frame);

public slots:
    void slot_nextFrameTimeout();
    void slot_DisplayFrame(QPixmap acPixmap);

protected:
    void paintEvent(QPaintEvent *apEvent) override;
    void resizeEvent(QResizeEvent *apEvent) override;
    void showEvent(QShowEvent *apEvent) override;
    void hideEvent(QHideEvent *apEvent) override;

private:
    // False when no key video frame followed.
    bool readFrames(bool abReverse);
    // The clip's picture at t where no key frame follows t (past the last one, at the clip's end):
    // the key frame before it and the frames up to t. True when frames follow t.
    bool showPictureBefore(const QDateTime &adtTime);
    void sendViewSize();
    void sendToDecoder(const tpAVFrame &apFrame);

    QWidget *mpMainWindow = nullptr;
    tcPlaybackApp *mpApp = nullptr;
    QString mstrFileName;
    QString mstrLabel;
    QDateTime mdtStartTime;
    tcAVFileReader *mpReader = nullptr;
    bool mbOpen = false;
    tpAVFrame mpNextFrame;
    QTimer mFrameTimer;
    QPixmap mPixmap;
    bool mbSelected = false;
    int mnViewIndex = -1;
    bool mbVisible = false;
    bool mbKeyFrameSent = false;
    tcFileDecoder *mpDecoder = nullptr;
    QThread *mpDecoderThread = nullptr;
    int mnPictures = 0;
    QDateTime mdtLastReleased;
};
