#pragma once
// The sequence editor: name, grid size, dwell and the ordered steps of one
// sequence, stored through the sequence manager. Not the player (seqmanager).
#include "sequence.h"

#include <QDialog>

class QTableWidgetItem;
class QTreeWidgetItem;
class VideoNode;
class tcSettSeqMgmt;
class Ui_tcSettSequenceDlgClass;

class tcSettSequenceDlg : public QDialog
{
    Q_OBJECT
public:
    // Item data roles of the trees' step items and of the step list.
    enum teStepRole { eRoleIsLayout = Qt::UserRole, eRoleIdName, eRoleSiteId, eRoleChanId, eRoleDispName };

    tcSettSequenceDlg(const QString &astrName, QWidget *apParent);
    ~tcSettSequenceDlg() override;

    QString sequenceName() const { return mstrName; }
    bool isDirty() const { return mbDirty; }

    void loadSequence(const QString &astrName);
    void fillSourceTrees();
    void appendSteps(const QList<tpSequenceStep> &alSteps);
    bool confirmClose();
    void revert();

protected:
    bool eventFilter(QObject *apWatched, QEvent *apEvent) override;
    void closeEvent(QCloseEvent *apEvent) override;

private slots:
    void slot_pushButton_Add();
    void slot_pushButton_Remove();
    void slot_pushButton_RemoveAll();
    void slot_pushButton_Up();
    void slot_pushButton_Down();
    bool slot_pushButton_Apply();
    void slot_pushButton_Ok();
    void slot_textEdited(const QString &astrText);
    void slot_layoutSelected();
    void slot_siteSelected();
    void setDirty(bool afDirty);
    void setDirty() { setDirty(true); }

private:
    void tagSource(QTreeWidgetItem *apItem, const QSharedPointer<VideoNode> &apSource) const;
    void swapRows(int aiFrom, int aiTo);

    Ui_tcSettSequenceDlgClass *mpUi = nullptr;
    tcSettSeqMgmt *mpMgr = nullptr;
    QString mstrName;
    bool mbDirty = false;
};
