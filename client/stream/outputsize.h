#pragma once
// The size a stream's pictures are converted to: the smallest that still fills every viewer's
// box, or the full picture where that is not a third of it or less. Pure code: no scaler, no locking.
#include <QSize>
#include <QVector>

struct tsViewBox
{
    QSize mszBox;         // device pixels the viewer paints into; empty: the viewer wants the full picture
    bool mbCover = false; // the picture covers the box and is cut, instead of fitting inside it
};

namespace tnOutputSize {
// The picture's own size when no box is given, a box wants it, or a box needs more than a third of it.
QSize forPicture(const QSize &aszPicture, const QVector<tsViewBox> &alBoxes);
} // namespace tnOutputSize
