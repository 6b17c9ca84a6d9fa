#ifndef MYSPINBOX_H
#define MYSPINBOX_H

#include <QSpinBox>

// A spin box that reports every change of its entry text at once, also partly typed or
// out-of-range numbers, not only values it has taken over. Built as a copy of a model
// spin box whose place it takes.
class MySpinBox : public QSpinBox
{
    Q_OBJECT

public:
    explicit MySpinBox(QSpinBox *model);
    ~MySpinBox() override;

signals:
    void valueChanged(const QString &text);

public slots:
    void changed(const QString &text);
};

#endif
