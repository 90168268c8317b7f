#pragma once
// Image buttons of the status bar and the page dots: a label showing a normal,
// checked or pressed image, and an exclusive group of such buttons.
#include <QLabel>
#include <QList>
#include <QObject>
#include <QPixmap>
#include <QString>

class SvgLabelButton : public QLabel
{
    Q_OBJECT
public:
    explicit SvgLabelButton(QWidget *apParent = nullptr);

    // Stores and loads the images; an empty path means none.
    void setImages(const QString &astrNormal, const QString &astrChecked = QString(),
                   const QString &astrPressed = QString());
    // Sets the state without emitting anything.
    void setChecked(bool abChecked);
    bool isChecked() const { return mbChecked; }

    QString mstrNormal;
    QString mstrChecked;
    QString mstrPressed;
    QPixmap mNormalPixmap;
    QPixmap mCheckedPixmap;
    QPixmap mPressedPixmap;
    bool mbChecked = false;
    bool mbCheckable = false;
    bool mbUncheckable = false;

signals:
    void sig_clicked(bool abChecked);
    void sig_toggled(bool abChecked);

protected:
    void mousePressEvent(QMouseEvent *apEvent) override;
    void mouseReleaseEvent(QMouseEvent *apEvent) override;

private:
    // The checked or the normal pixmap for the state (only with a checked image).
    void showState();
};

class SvgButtonGroup : public QObject, public QList<SvgLabelButton *>
{
    Q_OBJECT
public:
    SvgButtonGroup() = default;

    void addButton(SvgLabelButton *apButton);
    void setVisible(bool abVisible);
    void checkButton(SvgLabelButton *apButton);
    void checkIndex(int anIndex);
    void hideButton(int anIndex);
    void showButton(int anIndex);

signals:
    void sig_checked(int anIndex);
    void sig_clicked(int anIndex);

public slots:
    void slot_toggled(bool abChecked);
    void slot_clicked(bool abChecked);
};
