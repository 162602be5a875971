#pragma once

#include <QLineEdit>
#include <QVariantAnimation>

namespace veltrin {

// A text input whose label sits inside it while it is empty and unfocused, and floats up to its top
// edge, small, once the user is in it or it holds text, so the label stays readable while typing (a
// placeholder would vanish). The label is also the input's accessible name.
class FloatingLabelField final : public QLineEdit {
    Q_OBJECT
public:
    explicit FloatingLabelField(const QString& label, QWidget* parent = nullptr);

    QString label() const { return m_label; }
    // 0 with the label inside, 1 with it floated up; moves between them as the field changes.
    qreal floated() const { return m_floated; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void follow();

    QString m_label;
    qreal m_floated = 0;
    QVariantAnimation m_motion;
};

} // namespace veltrin
