#pragma once
// Pieces both bulk tools build their forms from: labelled rows, line edits, and the closing
// progress bar, result line and Update / Close buttons. Widgets only, no behaviour.
#include <QString>

class QDialog;
class QFormLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace tnBulkForm {

// The form's layout on the dialog, margins 5.
QFormLayout *formLayout(QDialog *apDlg, const QString &astrName);
// A right-aligned label of at least 100 pixels before the field; the text is translated in aContext.
void addRow(QFormLayout *apForm, const char *apContext, const QString &astrLabelName, const char *apText, QWidget *apField);
// A line edit with a clear button, masked when it holds a password.
QLineEdit *lineEdit(QWidget *apParent, const QString &astrName, bool abPassword = false);

struct tsEnd
{
    QProgressBar *progressBar;
    QLabel *lblResults;
    QHBoxLayout *hlButtons;
    QPushButton *btnUpdate;
    QPushButton *btnClose;
};
// "Progress:" with its bar, the centred result line and the two buttons.
tsEnd addEnd(QFormLayout *apForm, QDialog *apDlg, const char *apContext);

} // namespace tnBulkForm
