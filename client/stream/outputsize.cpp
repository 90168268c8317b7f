#include "outputsize.h"

QSize tnOutputSize::forPicture(const QSize &aszPicture, const QVector<tsViewBox> &alBoxes)
{
    if (alBoxes.isEmpty() || aszPicture.isEmpty())
        return aszPicture;
    QSize out(0, 0);
    for (const tsViewBox &box : alBoxes) {
        if (box.mszBox.isEmpty())
            return aszPicture;
        // Every candidate keeps the picture's shape, so the widest is also the tallest.
        const QSize s = aszPicture.scaled(box.mszBox, box.mbCover ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
        if (s.width() > out.width())
            out = s;
    }
    // Scaling costs more than the plain conversion until the picture shrinks to about a third.
    if (out.width() * 3 > aszPicture.width() || out.height() * 3 > aszPicture.height())
        return aszPicture;
    return out.expandedTo(QSize(1, 1));
}
