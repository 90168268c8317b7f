#pragma once
// The "Playback Date/Time" dialog: a calendar with the recorded days circled,
// the day's recording bar on a 24-hour slider, a time edit and the way into the
// thumbnail search. It asks the playback controller; it does not play.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QSharedPointer>

class LayoutRecord;
class QLabel;
class Ui_SetPlaybackDlg;

// What the dialog asks of the playback controller (which lives above this library).
class tcRecordingInfoSource
{
public:
    virtual ~tcRecordingInfoSource() = default;
    // Emits sig_searchComplete(QString) at the end of a search pass.
    virtual QObject *searchNotifier() = 0;
    // True when nothing is pending: the day mask and the bar already hold the results.
    virtual bool getRecordingInfo(const QDate &aDay, const QSharedPointer<LayoutRecord> &apLayout) = 0;
    virtual quint32 dayMask() const = 0;
    virtual QByteArray recordBar() const = 0;
};

class SetPlaybackDlg : public QDialog
{
    Q_OBJECT
public:
    SetPlaybackDlg(QWidget *apParent, const QSharedPointer<LayoutRecord> &apLayout,
                   tcRecordingInfoSource *apController);
    ~SetPlaybackDlg() override;

    // The selected day with the time edit's time, local time.
    QDateTime dateTime() const;

    // For the window and tests.
    Ui_SetPlaybackDlg *form() const { return ui; }
    QLabel *overlayLabel() const { return overlay; }
    QByteArray shownBar() const { return bar; }

public slots:
    void slot_searchComplete(QString error);
    void slot_sliderMoved(int value);
    void slot_dateClicked(QDate date);
    void slot_timeChanged(QTime time);
    void slot_pageChanged(int aiYear, int aiMonth);
    void slot_EZSearchClicked();

protected:
    void resizeEvent(QResizeEvent *apEvent) override;

private:
    void overlayOn();
    void overlayOff();
    void markRecordingDays();
    void updateButtons();
    void showBar();

    Ui_SetPlaybackDlg *ui = nullptr;
    QLabel *overlay = nullptr;
    QSharedPointer<LayoutRecord> layout;
    QDate shownDate;
    QByteArray bar;
    tcRecordingInfoSource *controller = nullptr;
};
