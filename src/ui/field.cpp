/*
 * Appends a caption label and a line edit to the caller's column, both children of the given
 * parent.
 */
#include "ui/field.h"

#include "ui/pieces.h"

#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace veltrin {

QLineEdit* addLabelledField(QVBoxLayout* column, QWidget* parent, const QString& caption, const QString& text,
                            const char* objectName) {
    auto* label = new QLabel(caption, parent);
    label->setFont(pixelFont(12, QFont::Medium));
    label->setProperty("muted", true);
    auto* field = new QLineEdit(text, parent);
    if (objectName)
        field->setObjectName(QString::fromLatin1(objectName));
    field->setAccessibleName(caption);
    label->setBuddy(field);
    // Adds to the column's own spacing, so the gap above a label is wider than the one below it.
    column->addSpacing(4);
    column->addWidget(label);
    column->addWidget(field);
    return field;
}

} // namespace veltrin
