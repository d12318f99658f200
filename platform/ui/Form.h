#pragma once
// The base of a top-level window: a fixed client size and background colour, a paint signal
// under which its drawing areas are clipped to the region being painted, an immediate repaint,
// and a close query.
#include <QColor>
#include <QWidget>

namespace platform {

class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr);

    void setColor(const QColor& color);
    // Invalidates and repaints the whole window before returning: the drawing areas are wiped to
    // the background and the paint handler runs.
    void Repaint();

signals:
    void paint();
    void closeQuery(bool& canClose);

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

} // namespace platform
