/*
 * Checks, row by row, the output size computed for a picture from the boxes its viewers show it
 * in: a table of pictures and boxes feeds one comparison.
 */
#include "outputsize.h"

#include <QtTest>

// QTest keeps column values by meta type, so addColumn and QFETCH need this for the vector.
Q_DECLARE_METATYPE(QVector<tsViewBox>)

class tst_OutputSize : public QObject
{
    Q_OBJECT
private slots:
    void forPicture_data();
    void forPicture();
};

void tst_OutputSize::forPicture_data()
{
    // Names and types here must match the QFETCH calls in forPicture().
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QVector<tsViewBox>>("boxes");
    QTest::addColumn<QSize>("out");
    const QSize hd(1920, 1080);
    auto fit = [](int w, int h) { return tsViewBox{QSize(w, h), false}; };
    auto cover = [](int w, int h) { return tsViewBox{QSize(w, h), true}; };

    QTest::newRow("no viewer: full size") << hd << QVector<tsViewBox>{} << hd;
    // One default-constructed box is enough to outweigh the smaller one beside it.
    QTest::newRow("a viewer wants it whole") << hd << QVector<tsViewBox>{fit(240, 135), tsViewBox{}} << hd;
    QTest::newRow("8x8 wall tile") << hd << QVector<tsViewBox>{fit(240, 135)} << QSize(240, 135);
    QTest::newRow("fits inside a wide box") << hd << QVector<tsViewBox>{fit(400, 90)} << QSize(160, 90);
    // Covering takes the larger scale: 400 / 1920 gives 400x225, where fitting above took 90 /
    // 1080.
    QTest::newRow("covers a wide box") << hd << QVector<tsViewBox>{cover(400, 90)} << QSize(400, 225);
    QTest::newRow("largest of two viewers") << hd << QVector<tsViewBox>{fit(240, 135), fit(480, 270)}
                                           << QSize(480, 270);
    QTest::newRow("exactly a third") << hd << QVector<tsViewBox>{fit(640, 360)} << QSize(640, 360);
    QTest::newRow("more than a third: full size") << hd << QVector<tsViewBox>{fit(641, 361)} << hd;
    // Covering 700x100 needs a width of 700, past 1920 / 3 = 640.
    QTest::newRow("cover past a third: full size") << hd << QVector<tsViewBox>{cover(700, 100)} << hd;
    QTest::newRow("larger than the picture: full size") << hd << QVector<tsViewBox>{fit(3840, 2160)} << hd;
    QTest::newRow("4:3 picture in a 16:9 tile") << QSize(1280, 960) << QVector<tsViewBox>{fit(320, 180)}
                                               << QSize(240, 180);
    // Unrounded, the height would be 0.56; neither side may drop to 0.
    QTest::newRow("one pixel box") << hd << QVector<tsViewBox>{fit(1, 1)} << QSize(1, 1);
    // A default QSize is invalid (-1x-1) and must come back so.
    QTest::newRow("no picture yet") << QSize() << QVector<tsViewBox>{fit(240, 135)} << QSize();
}

void tst_OutputSize::forPicture()
{
    QFETCH(QSize, picture);
    QFETCH(QVector<tsViewBox>, boxes);
    QFETCH(QSize, out);
    QCOMPARE(tnOutputSize::forPicture(picture, boxes), out);
}

QTEST_APPLESS_MAIN(tst_OutputSize)
#include "tst_outputsize.moc"
