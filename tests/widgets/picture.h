// Compares what a widget shows with the resource pictures it may draw.
#ifndef VORLANE_TESTS_PICTURE_H
#define VORLANE_TESTS_PICTURE_H

#include <QImage>
#include <QPainter>
#include <QString>
#include <QWidget>

#include <cstdlib>

// The widget as it is drawn, over black.
inline QImage shown(QWidget &widget)
{
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::black);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// A resource picture drawn centred into an image of the given size, over black.
inline QImage picture(const QString &path, QSize size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::black);
    QPainter painter(&image);
    const QImage source(path);
    painter.drawImage((size.width() - source.width()) / 2, (size.height() - source.height()) / 2, source);
    return image;
}

// The mean difference per channel between two images of the same size.
inline double difference(const QImage &a, const QImage &b)
{
    long long sum = 0;
    for (int y = 0; y < a.height(); y++) {
        for (int x = 0; x < a.width(); x++) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    }
    return static_cast<double>(sum) / (3.0 * a.width() * a.height());
}

#endif
