// The build options dialog's interface as a C++ object: the four options, the three texts the
// shell sets for the kind of build, whether the hint line exists, and the build callback. The
// QML window reads and writes this object as `form`, as the template dialogs do.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickWindow>
#include <QString>

#include "desktop/templates/build_options_values.h"

namespace kev::desktop::templates {

class BuildOptionsDialog : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(BuildOptionsForm)
    QML_UNCREATABLE("made by the dialog's glue")
    Q_PROPERTY(bool ai_face READ ai_face WRITE set_ai_face NOTIFY ai_face_changed)
    Q_PROPERTY(bool portrait_books READ portrait_books WRITE set_portrait_books NOTIFY
                   portrait_books_changed)
    Q_PROPERTY(QString mult READ mult WRITE set_mult NOTIFY mult_changed)
    Q_PROPERTY(QString mask READ mask WRITE set_mask NOTIFY mask_changed)
    Q_PROPERTY(QString action_text READ action_text WRITE set_action_text NOTIFY texts_changed)
    Q_PROPERTY(QString title_text READ title_text WRITE set_title_text NOTIFY texts_changed)
    Q_PROPERTY(QString hint_text READ hint_text WRITE set_hint_text NOTIFY texts_changed)
    Q_PROPERTY(bool shows_hint_line READ shows_hint_line NOTIFY texts_changed)

  public:
    explicit BuildOptionsDialog(QObject* parent = nullptr) : QObject(parent) {}

    QQuickWindow* window() const { return window_.data(); }
    void set_window(QQuickWindow* w) { window_ = w; }

    BuildOptionsValues values() const { return v_; }
    void set_values(const BuildOptionsValues& v);

    bool ai_face() const { return v_.ai_face; }
    void set_ai_face(bool v);
    bool portrait_books() const { return v_.portrait_books; }
    void set_portrait_books(bool v);
    QString mult() const { return QString::fromStdString(v_.mult); }
    void set_mult(const QString& v);
    QString mask() const { return QString::fromStdString(v_.mask); }
    void set_mask(const QString& v);
    QString action_text() const { return action_text_; }
    void set_action_text(const QString& v);
    QString title_text() const { return title_text_; }
    void set_title_text(const QString& v);
    QString hint_text() const { return hint_text_; }
    void set_hint_text(const QString& v);
    bool shows_hint_line() const { return !hint_text_.isEmpty(); }

    // The action button: build with the four options, the two flags as 1 or 0. Changes
    // nothing.
    Q_INVOKABLE void build_clicked();

  signals:
    void ai_face_changed();
    void portrait_books_changed();
    void mult_changed();
    void mask_changed();
    void texts_changed();
    void build(int ai_face, const QString& mult, int portrait_books, const QString& mask);

  private:
    BuildOptionsValues v_;
    QString action_text_ = QStringLiteral("Собрать");
    QString title_text_ = QStringLiteral("Настройки сборки винеток");
    QString hint_text_;
    QPointer<QQuickWindow> window_;
};

}  // namespace kev::desktop::templates
