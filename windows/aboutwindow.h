#pragma once

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QWidget>

namespace tavirel {

// One label of the About window: one line of text, left-aligned, drawn straight onto the
// picture (no background), sized to its text. The box is one em tall (16 px at 12 pt and
// 96 dpi) with the Chinese characters filling it, their baseline on the ideographic em box
// (0.88 em down); the generous line spacing of the CJK faces would otherwise push the bottom
// row out of the window. Latin descenders that reach below the em make the box that much
// taller, so no glyph is ever cut.
class AboutLabel : public QLabel
{
    Q_OBJECT
public:
    AboutLabel(const QString& objectName, const QString& text, const QFont& font,
               const QColor& colour, QPoint topLeft, QWidget* parent);

    QColor colour() const { return m_colour; }
    QSize sizeHint() const override { return m_size; }
    QSize minimumSizeHint() const override { return m_size; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QSize measure() const;

    QColor m_colour;
    int m_baseline = 0;
    QSize m_size;
};

// Form2, the About window: the product name, a contact line and a rights line as coloured
// text over a photograph. No handlers of its own; it reads nothing at run time (the picture
// is built in), and the program's keys in small print. Deleted when closed; the caller owns
// it until then.
class AboutWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int ClientWidth = 312;
    static constexpr int ClientHeight = 206;

    struct LabelSettings
    {
        const char* name;
        QString text;
        QString family;
        qreal pointSize;
        int weight; // QFont::Weight
        QColor colour;
        QPoint topLeft; // logical pixels from the client area's top-left corner
    };
    // The four labels in the order the window stores them.
    static const QList<LabelSettings>& labelSettings();

    // keyLines: the program's keys, a few short lines, written small below the contact line
    // (KeysLabel1, KeysLabel2, ...). None: the window as it always was.
    explicit AboutWindow(const QStringList& keyLines = {});
    ~AboutWindow() override;

    // The built-in picture, unscaled.
    static QImage picture();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_picture;
};

} // namespace tavirel
