#include "myspinbox.h"

#include <QLineEdit>

MySpinBox::MySpinBox(QSpinBox *model)
    : QSpinBox(model->parentWidget())
{
    setGeometry(model->geometry());
    setFocusPolicy(model->focusPolicy());
    setButtonSymbols(model->buttonSymbols());
    setMaximum(model->maximum());
    setMinimum(model->minimum());
    setValue(model->value());
    connect(lineEdit(), &QLineEdit::textChanged, this, &MySpinBox::changed);
}

MySpinBox::~MySpinBox() = default;

void MySpinBox::changed(const QString &text)
{
    emit valueChanged(text);
}
