#pragma once
// Keeps the stored sequences, lists them in the main window's Sequences tab and
// plays one at a time through the layout manager. Not the editor (sequencedlg).
#include "sequence.h"
#include "windowparts.h"

#include <QMap>
#include <QObject>
#include <QPointer>

class MainWindow;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class VideoNode;

class tcSettSeqMgmt : public QObject, public tcSequencePart
{
    Q_OBJECT
public:
    tcSettSeqMgmt(const QList<QJsonObject> &alRows, MainWindow *apWindow);
    ~tcSettSeqMgmt() override;

    // ---- tcSequencePart ----
    bool isRunning() const override;
    void stopSequence() override;
    void renameLayout(const QString &astrOld, const QString &astrNew) override;
    void openEditor(const QString &astrName) override;

    bool findSequence(const QString &astrName, tpSequence &arOut) const;
    void putSequence(const tpSequence &apSeq);
    void removeSequence(const QString &astrName);
    void deleteItem(QTreeWidgetItem *apItem);
    // False when the settings file could not be written; the caller reports it.
    bool saveSequences();
    QJsonObject sequenceToJson(const QString &astrName) const;

    QStringList names() const { return mmSequences.keys(); }
    tpSequence runningSequence() const { return mpRunning; }
    int stepIndex() const { return mnStep; }
    int timerInterval() const;
    MainWindow *window() const { return mpWindow; }
    // The manager of the main window, null before it exists.
    static tcSettSeqMgmt *instance();

private slots:
    void slot_contextMenu(const QPoint &aPos);
    void slot_editCurrItem();
    void slot_deleteCurrItem();
    void slot_itemDoubleClicked(QTreeWidgetItem *apItem, int aiColumn);
    void slot_playClicked(bool abChecked);
    void slot_pauseClicked(bool abChecked);
    void slot_dwellTimeout();

private:
    // A channel step's source, null when its connection, node or channel is gone.
    QSharedPointer<VideoNode> channelSource(const tsSequenceStep &arStep) const;
    void stopActions(bool abRefresh);
    void saveOrReport();

    QMap<QString, tpSequence> mmSequences;
    QPointer<QTreeWidget> mpTree;
    QPointer<QPushButton> mpPlay;
    QPointer<QPushButton> mpPause;
    tpSequence mpRunning;
    QTimer *mpTimer = nullptr;
    int mnStep = 0;
    MainWindow *mpWindow = nullptr;
};
