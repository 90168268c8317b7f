/*
 * Moves five display settings between the settings store and the dialog's widgets. The constructor
 * fills the widgets from a snapshot, the getters read the widgets live, and storeChanges() takes a
 * fresh snapshot and writes only on a difference. Both directions share readStored(), so the
 * defaults shown and the defaults compared against are the same.
 */
#include "preferencesdlg.h"
#include "ui_preferencesdlg.h"

#include "appglobals.h"
#include "constants.h"
#include "cqldb.h"

namespace {
constexpr int kDefaultMaxViewers = 4;
constexpr int kDefaultMinHeight = 500;

// The initializers make a fresh object a complete set of defaults, which is what readStored()
// returns when there is no store.
struct tsStoredPrefs {
    int nMaxViewers = kDefaultMaxViewers;
    int nMinHeight = kDefaultMinHeight;
    QString strFormat = tnConst::kFormatNormal;
    bool bNames = true;
    bool bTimestamps = true;
};

tsStoredPrefs readStored()
{
    tsStoredPrefs p;
    if (!gpSettingsDb)
        return p;
    // Each conversion carries its own default, so one absent value does not affect the others:
    // with only a viewer limit of 6 stored, the result is 6, 500, the normal format and both
    // overlays on.
    p.nMaxViewers = gpSettingsDb->value(tnConst::kHirezMaxViewers).toInt(kDefaultMaxViewers);
    p.nMinHeight = gpSettingsDb->value(tnConst::kHirezMinHeight).toInt(kDefaultMinHeight);
    p.strFormat = gpSettingsDb->value(tnConst::kViewerFormat).toString(tnConst::kFormatNormal);
    p.bNames = gpSettingsDb->value(tnConst::kViewerOverlay).toBool(true);
    p.bTimestamps = gpSettingsDb->value(tnConst::kViewerTimeOverlay).toBool(true);
    return p;
}
} // namespace

PreferencesDlg::PreferencesDlg(QWidget *apParent) : QDialog(apParent), ui(new Ui::PreferencesDlg)
{
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    const tsStoredPrefs p = readStored();
    ui->checkBox_names->setChecked(p.bNames);
    ui->checkBox_timestamps->setChecked(p.bTimestamps);
    // An unknown stored format selects the borders button. viewerFormat() then gives the normal
    // format, which differs from the stored text, so storeChanges() replaces it even if the user
    // touched nothing.
    if (p.strFormat == tnConst::kFormatClipped)
        ui->radioButton_clip->setChecked(true);
    else if (p.strFormat == tnConst::kFormatDistorted)
        ui->radioButton_distort->setChecked(true);
    else
        ui->radioButton_borders->setChecked(true);
    // A spin box clamps to its own range, so a stored number outside it also reads back changed.
    ui->spinBox_hiRezMaxViewers->setValue(p.nMaxViewers);
    ui->spinBox_hiRezMinHeight->setValue(p.nMinHeight);
}

PreferencesDlg::~PreferencesDlg()
{
    // The form object has no QObject parent and must be deleted by hand; the widgets belong to the
    // dialog.
    delete ui;
}

int PreferencesDlg::maxViewers() const { return ui->spinBox_hiRezMaxViewers->value(); }
int PreferencesDlg::minHeight() const { return ui->spinBox_hiRezMinHeight->value(); }

QString PreferencesDlg::viewerFormat() const
{
    if (ui->radioButton_distort->isChecked())
        return tnConst::kFormatDistorted;
    if (ui->radioButton_clip->isChecked())
        return tnConst::kFormatClipped;
    return tnConst::kFormatNormal;
}

bool PreferencesDlg::showNames() const { return ui->checkBox_names->isChecked(); }
bool PreferencesDlg::showTimestamps() const { return ui->checkBox_timestamps->isChecked(); }

bool PreferencesDlg::storeChanges() const
{
    if (!gpSettingsDb)
        return false;
    // Read again, so the comparison is with the store as it is now, not as it was when the dialog
    // opened. With 4 and 500 stored and 600 chosen, the second test fails and the writes follow.
    const tsStoredPrefs p = readStored();
    if (p.nMaxViewers == maxViewers() && p.nMinHeight == minHeight() && p.strFormat == viewerFormat()
        && p.bNames == showNames() && p.bTimestamps == showTimestamps())
        return false;
    gpSettingsDb->setValue(tnConst::kHirezMaxViewers, maxViewers());
    gpSettingsDb->setValue(tnConst::kHirezMinHeight, minHeight());
    gpSettingsDb->setValue(tnConst::kViewerFormat, viewerFormat());
    gpSettingsDb->setValue(tnConst::kViewerOverlay, showNames());
    // Only this last call passes true, which makes it the one that writes the file; a setting
    // added later belongs above it.
    gpSettingsDb->setValue(tnConst::kViewerTimeOverlay, showTimestamps(), true);
    return true;
}
