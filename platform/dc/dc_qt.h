// The Qt side of the device contexts, for the platform layers' own sources only (the module's
// code sees platform/dc/dc.h alone): the image behind a bitmap, and a context drawing through a
// painter that someone else opened (a window's paint event).
#pragma once

#include "platform/dc/dc.h"

#include <QColor>
#include <QImage>
#include <QPainter>

struct CBitmap::Impl {
    QImage image;
};

inline QColor ToQColor(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
inline COLORREF FromQRgb(QRgb c) { return RGB(qRed(c), qGreen(c), qBlue(c)); }

// The image of a bitmap (created empty when the bitmap has none).
QImage& ImageOf(CBitmap& bitmap);
// A bitmap holding `image` (converted to the bitmap's pixel format).
void SetImage(CBitmap& bitmap, const QImage& image);
// Makes sure the program's QApplication exists (fonts and windows need it): one is made when
// there is none, off screen when there is no window system. False when the program runs a Qt
// application of another kind.
bool EnsureApplication();
// Makes `dc` draw through `painter` (not owned; it must outlive the context's drawing), or
// detaches it again with null.
void AttachPainter(CDC& dc, QPainter* painter);
