// Halving of picture planes by 2x2 means: every width (the vectorised part and the rest), rounding,
// the largest values, and halving in place.
#include "planehalving.h"

#include <QRandomGenerator>
#include <QtTest>

// Checks tnPlaneHalving::halve() against a plain scalar reference. A data row gives the size and
// whether source and target are one buffer. The test fills a plane with repeatable random bytes,
// works out the expected means from it, then runs halve() and compares the result row by row.
class tst_PlaneHalving : public QObject
{
    Q_OBJECT
private slots:
    void meansOfBlocks_data()
    {
        QTest::addColumn<int>("width"); // output pixels per row
        QTest::addColumn<int>("height");
        QTest::addColumn<bool>("inPlace");
        for (int w : {1, 15, 16, 17, 40, 963})
            for (bool inPlace : {false, true})
                QTest::addRow("%d wide%s", w, inPlace ? ", in place" : "") << w << 3 << inPlace;
    }

    void meansOfBlocks()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(bool, inPlace);
        // The stride is odd and serves both buffers: 17 output pixels give 41 bytes, of which 34
        // hold input and 17 hold output.
        const int stride = 2 * width + 7; // rows with room after them, as decoders leave
        QByteArray src(stride * 2 * height, '\0');
        QRandomGenerator rng{quint32(width)};
        for (char &c : src)
            c = char(rng.bounded(256));
        // Four bytes of 255 sum to 1020; the rounding 2 makes 1022, and the shift gives 255 again.
        // A sum kept in eight bits would wrap.
        src[0] = src[1] = src[stride] = src[stride + 1] = char(255); // the largest sum
        QByteArray expected(width * height, '\0');
        // Read through uchar, because a signed char would turn 200 into -56.
        const auto at = [&](int x, int y) { return int(uchar(src.at(y * stride + x))); };
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                expected[y * width + x] =
                    char((at(2 * x, 2 * y) + at(2 * x + 1, 2 * y) + at(2 * x, 2 * y + 1) + at(2 * x + 1, 2 * y + 1) + 2) >> 2);

        QByteArray out;
        if (inPlace) {
            out = src;
            uint8_t *p = reinterpret_cast<uint8_t *>(out.data());
            tnPlaneHalving::halve(p, stride, p, stride, width, height);
        } else {
            out = QByteArray(stride * height, '\0');
            tnPlaneHalving::halve(reinterpret_cast<const uint8_t *>(src.constData()), stride,
                                  reinterpret_cast<uint8_t *>(out.data()), stride, width, height);
        }
        for (int y = 0; y < height; ++y)
            QCOMPARE(out.mid(y * stride, width), expected.mid(y * width, width));
    }
};

QTEST_APPLESS_MAIN(tst_PlaneHalving)
#include "tst_planehalving.moc"
