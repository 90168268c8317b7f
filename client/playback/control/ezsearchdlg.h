#pragma once
// The thumbnail search: one channel of a layout, one day, a grid of 24 recorded pictures
// at three drill levels; a click moves playback, a double click at the finest level
// chooses the time. It takes over playback while open; the date dialog decides what follows.
#include "snapshotrequest.h"
#include "thumbnailqueue.h"

#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QSharedPointer>

class Connections;
class EricConnection;
class LayoutRecord;
class QAbstractButton;
class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class Ui_tcEZSearchDlg;
class VideoViewer;
class tcClickableLabel;
class tcPlayControllerPart;

// What the dialog takes from the main window; tests hand in their own.
struct tsEzSearchServices {
    QSharedPointer<Connections> connections;
    tcPlayControllerPart *controller = nullptr;
    QSharedPointer<LayoutRecord> currentLayout; // its selected tiles preselect the channel
    static tsEzSearchServices fromMainWindow();
};

class tcEZSearchDlg : public QDialog
{
    Q_OBJECT
public:
    tcEZSearchDlg(QSharedPointer<LayoutRecord> apLayout, QDate adDate, QWidget *apParent = nullptr);
    tcEZSearchDlg(QSharedPointer<LayoutRecord> apLayout, QDate adDate, QWidget *apParent,
                  const tsEzSearchServices &asServices);
    ~tcEZSearchDlg() override;

    // Returns rejected at once, unshown, when no channel could be listed.
    int exec() override;

    QDateTime selectedTime() const { return mdtSelected; }
    int level() const { return mnLevel; }
    tpVideoNode channel() const { return mpChannel; }
    bool hasChannels() const { return !mbNoChannels; }
    tcThumbnailQueue &queue() { return mQueue; }
    QTreeWidget *channelList() const;
    QList<tcClickableLabel *> imageLabels() const { return mlImages; }
    QList<QLabel *> timeLabels() const { return mlTimes; }
    QPushButton *previousButton() const { return mpPrevious; }
    QSharedPointer<VideoViewer> preview() const { return mpPreview; }
    int ericConnectionCount() const { return mhEricConns.size(); }

    // Time a thumbnail request may take before it counts as unanswered (for every new dialog).
    static void setSnapshotTimeoutMs(int anMs);
    static int snapshotTimeoutMs();

    static const QString kLoading;
    static const QString kNoData;

public slots:
    void slot_frameReady(tsSnapshotRequest asRequest);

private slots:
    void slot_channelSelected(QTreeWidgetItem *apCurrent, QTreeWidgetItem *apPrevious);
    void slot_imageClicked();
    void slot_imageDoubleClicked();
    void slot_dialogClicked(QAbstractButton *apButton);

private:
    void buildChannelList(const QSharedPointer<LayoutRecord> &apCurrent);
    QList<QDateTime> thumbnailTimes(const QDateTime &adtStart, int anLevel) const;
    void loadThumbnails(const tpVideoNode &apChannel, const QDateTime &adtStart, int anLevel);
    QDateTime firstRecordedTime(const QDateTime &adtSlot, int anSeconds, const tpVideoNode &apChannel) const;
    void loadDayCoverage(const tpNetNode &apNode, const tpVideoNode &apChannel);
    bool sendSnapshotRequest(const tsSnapshotRequest &asRequest);
    void requestFailed(const tsSnapshotRequest &asRequest);
    // The label of the current grid that the answer belongs to, or null.
    tcClickableLabel *currentLabel(const tsSnapshotRequest &asRequest) const;
    void takeChannel(const tpVideoNode &apChannel);
    void restartPreview();

    Ui_tcEZSearchDlg *mpUi = nullptr;
    QString mstrTimeFormat = QStringLiteral("hh:mm:ss");
    int mnLevel = 0;
    tpVideoNode mpChannel;
    QSharedPointer<LayoutRecord> mpLayout;
    QSharedPointer<Connections> mpConnections;
    tcPlayControllerPart *mpPlayCtl = nullptr;
    QDateTime mdtSpanStart;
    QDateTime mdtLevel1Start;
    QDateTime mdtSelected;
    QList<tcClickableLabel *> mlImages;
    QList<QLabel *> mlTimes;
    QHash<QDateTime, tcClickableLabel *> mhLabelByTime;
    tcThumbnailQueue mQueue;
    int mnLastRequested = 0;
    QHash<QString, QPixmap> mhPictures;
    QHash<QString, QDateTime> mhPictureTimes;
    QByteArray mbaCoverage;
    QHash<QString, QSharedPointer<EricConnection>> mhEricConns;
    QPushButton *mpPrevious = nullptr;
    QSharedPointer<VideoViewer> mpPreview;
    bool mbNoChannels = false;
};
