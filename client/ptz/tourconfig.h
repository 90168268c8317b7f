#pragma once
// The modal editor of one tour of a channel: name, steps (Preset, Dwell) and
// Loop, with suggested values for empty cells and the checks before a save.
#include "ptztour.h"

#include <QDialog>

class Ui_tcTourConfig;
class tcTableEditDelegate;

class tcTourConfig : public QDialog
{
    Q_OBJECT
public:
    // A null tour creates one; every saved step gets the speed.
    tcTourConfig(QWidget *apParent, tpSiteTours apSiteTours, tpTour apTour, int anSpeed);
    ~tcTourConfig() override;

    // The tour saved (after acceptance), or the one being edited.
    tpTour tour() const { return mpTour; }

    // What an empty cell is filled with when its editor opens; empty for none.
    QString suggestValue(int anRow, int anCol) const;
    void fillDefault(int anRow, int anCol);

public slots:
    void slot_cancel_clicked();
    void slot_save_clicked();
    void slot_tourEditMode(bool abEdit, int anRow, int anCol);

private:
    QString cellText(int anRow, int anCol) const;
    bool hasText(int anRow, int anCol) const { return !cellText(anRow, anCol).isEmpty(); }
    void storeSteps();

    Ui_tcTourConfig *mpUi;
    tpSiteTours mpSiteTours;
    tpTour mpTour;
    tcTableEditDelegate *mpDelegate;
    int mnSpeed;
};
