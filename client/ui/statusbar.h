#pragma once
// The bar under the video area: mode buttons, audio, messages, page dots or
// the timeline, grid buttons and full screen; in playback also the play date,
// the speed and the player buttons.
#include "svglabelbutton.h"

#include <QDateTime>
#include <QSpinBox>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QScrollBar;
class QSpacerItem;
class QSplitter;
class ScrollDots;
class Slider;

// A speed box whose steps double or halve the value.
class SpinBoxPow2 : public QSpinBox
{
    Q_OBJECT
public:
    using QSpinBox::QSpinBox;
    void stepBy(int aiSteps) override;
};

// What the bar asks of the window it sits in (the playback controller, the
// sequence manager and the record bar live there).
class tcStatusBarHost
{
public:
    virtual ~tcStatusBarHost() = default;
    virtual QObject *playbackController() const = 0;
    virtual bool sequenceRunning() const = 0;
    virtual void updateRecordBar() = 0;
};

class StatusBar : public QWidget
{
    Q_OBJECT
public:
    explicit StatusBar(QWidget *apParent = nullptr);

    void init(QSplitter *apSplitter);
    void showMessage(const QString &astrText, int aiSeconds);
    void setPageCount(int aiPages);
    void setPageScrollBar(QScrollBar *apBar);
    void checkLayoutButton(int aiIndex);
    void setCustomLayoutVisible(bool abVisible);
    void setLayoutButtonsVisible(bool abVisible, bool abCustomVisible);
    void hiliteLayoutButtons(const QList<int> &alIndices);
    void setRecordBar(const QByteArray &abaBar);
    void enterPlayback(const QDateTime &adtTime, int aiPlayCount, int aiPending);
    void enterLive();
    void setSpeed(int aiSpeed) { slot_speedChanged(aiSpeed); }
    void setReverseAllowed(bool abAllowed);
    // Checks Live (true) or Playback (false) and unchecks the other, emitting nothing.
    void setLiveChecked(bool abChecked);
    QDateTime lastPlayTime() const { return mdtLastPlayTime; }
    // The playing wall's moment, as its controller keeps it.
    void showPlayPosition(const QDateTime &adtTime);
    bool isPlaybackMode() const { return mbPlayback; }

    // For the window and tests.
    QLabel *messageLabel() const { return mpMessage; }
    ScrollDots *pageDots() const { return mpDots; }
    Slider *slider() const { return mpSlider; }
    SvgButtonGroup *layoutButtons() const { return mpLayoutGroup; }
    SvgButtonGroup *playerButtons() const { return mpPlayerGroup; }
    SvgLabelButton *fullScreenButton() const { return mpFullScreen; }
    SvgLabelButton *liveButton() const { return mpLive; }
    SvgLabelButton *playbackButton() const { return mpPlayback; }
    SvgLabelButton *audioButton() const { return mpAudio; }
    QSpinBox *speedBox() const { return mpSpeed; }
    QLabel *dateTimeLabel() const { return mpDateTime; }
    QSpacerItem *leftSpacer() const { return mpSpacer; }

signals:
    void sig_audioClicked(bool);
    void sig_liveClicked(bool);
    void sig_playbackClicked(bool);
    void sig_layoutClicked(int);
    void sig_playerButtonClicked(int);
    void sig_sliderChanged(int);
    void sig_pageChanged(int);
    void sig_fullScreenClicked();

public slots:
    void slot_speedChanged(int aiSpeed);
    void slot_updateSpacer(int aiWidth);

protected:
    void timerEvent(QTimerEvent *apEvent) override;

private:
    SvgLabelButton *makeButton(QWidget *apParent, int aiW, int aiH, const QString &astrOff, const QString &astrOn,
                               const QString &astrTip);
    void decideMessageArea();
    void sizeSpacer(int aiWidth = -1);
    tcStatusBarHost *host() const;

    int mnTimerId = 0;
    int mnPlayCount = 0;
    bool mbPlayback = false;
    bool mbReverseAllowed = true;
    QLabel *mpMessage = nullptr;
    QWidget *mpLeft = nullptr;
    QWidget *mpRight = nullptr;
    QHBoxLayout *mpLayout = nullptr;
    QHBoxLayout *mpLeftLayout = nullptr;
    QHBoxLayout *mpRightLayout = nullptr;
    Slider *mpSlider = nullptr;
    SvgButtonGroup *mpLayoutGroup = nullptr;
    SvgLabelButton *mpAudio = nullptr;
    SvgLabelButton *mpLive = nullptr;
    SvgLabelButton *mpPlayback = nullptr;
    SvgLabelButton *mpPlayers[7] = {};
    QSpinBox *mpSpeed = nullptr;
    QLabel *mpSpeedLabel = nullptr;
    QLabel *mpDateTime = nullptr;
    QObject *mpPlayController = nullptr;
    SvgButtonGroup *mpPlayerGroup = nullptr;
    SvgButtonGroup *mpModeGroup = nullptr;
    ScrollDots *mpDots = nullptr;
    QSplitter *mpSplitter = nullptr;
    QSpacerItem *mpSpacer = nullptr;
    SvgLabelButton *mpFullScreen = nullptr;
    QDateTime mdtLastPlayTime;
    QString mstrHilite = QStringLiteral("background: rgb(0,128,255)");
};
