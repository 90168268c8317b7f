#pragma once
// The Preferences dialog: high-resolution thresholds and the display settings
// of the video tiles.
#include <QDialog>
#include <QString>

namespace Ui {
class PreferencesDlg;
}

class PreferencesDlg : public QDialog
{
    Q_OBJECT
public:
    explicit PreferencesDlg(QWidget *apParent = nullptr);
    ~PreferencesDlg() override;

    int maxViewers() const;
    int minHeight() const;
    // "distorted", "clipped" or "normal"
    QString viewerFormat() const;
    bool showNames() const;
    bool showTimestamps() const;

    // After an accepted run: when any choice differs from the stored value, stores
    // all five with one file write and returns true; otherwise stores nothing.
    bool storeChanges() const;

private:
    Ui::PreferencesDlg *ui;
};
