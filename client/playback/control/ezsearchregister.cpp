/*
 * Installs an opener that runs the thumbnail search modally and reports whether a time was chosen.
 */
#include "ezsearchregister.h"

#include "ezsearchdlg.h"
#include "ezsearchhook.h"

void registerEzSearch()
{
    ezSearchOpener() = [](QWidget *apParent, const QSharedPointer<LayoutRecord> &apLayout, const QDate &adDate,
                          QDateTime &arChosen) {
        auto *dialog = new tcEZSearchDlg(apLayout, adDate, apParent);
        // Also rejected, without being shown, when no channel could be listed; arChosen then keeps
        // its value.
        const bool accepted = dialog->exec() == QDialog::Accepted;
        if (accepted)
            arChosen = dialog->selectedTime();
        delete dialog;
        return accepted;
    };
}
