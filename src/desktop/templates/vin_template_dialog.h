// The vignette template dialog's interface as a C++ object: its twelve option properties and
// error_text under their own names (color and border clash with members of Qt's window and
// item types), which kind-dependent rows exist, and the create_template callback. The QML
// window reads and writes this object as `form`.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickWindow>
#include <QString>

#include "desktop/templates/vin_template_values.h"

namespace kev::desktop::templates {

class VinTemplateDialog : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(VinTemplateForm)
    QML_UNCREATABLE("made by the dialog's glue")
    Q_PROPERTY(int type READ type WRITE set_type NOTIFY type_changed)
    Q_PROPERTY(int format READ format WRITE set_format NOTIFY format_changed)
    Q_PROPERTY(bool klass READ klass WRITE set_klass NOTIFY klass_changed)
    Q_PROPERTY(int view READ view WRITE set_view NOTIFY view_changed)
    Q_PROPERTY(int rows READ rows WRITE set_rows NOTIFY rows_changed)
    Q_PROPERTY(int cols READ cols WRITE set_cols NOTIFY cols_changed)
    Q_PROPERTY(int aspect READ aspect WRITE set_aspect NOTIFY aspect_changed)
    Q_PROPERTY(int caption READ caption WRITE set_caption NOTIFY caption_changed)
    Q_PROPERTY(int side READ side WRITE set_side NOTIFY side_changed)
    Q_PROPERTY(int tb READ tb WRITE set_tb NOTIFY tb_changed)
    Q_PROPERTY(QString color READ color WRITE set_color NOTIFY color_changed)
    Q_PROPERTY(QString border READ border WRITE set_border NOTIFY border_changed)
    Q_PROPERTY(QString error_text READ error_text WRITE set_error_text NOTIFY error_text_changed)

    // Rules, re-evaluated whenever one of their inputs changes.
    Q_PROPERTY(bool shows_format_row READ shows_format_row NOTIFY rules_changed)
    Q_PROPERTY(bool shows_class_teacher_row READ shows_class_teacher_row NOTIFY rules_changed)
    Q_PROPERTY(bool vin_view_row_visible READ vin_view_row_visible NOTIFY rules_changed)
    Q_PROPERTY(bool shows_error_line READ shows_error_line NOTIFY rules_changed)

  public:
    explicit VinTemplateDialog(QObject* parent = nullptr) : QObject(parent) {}

    // The window this object serves (set once the window exists), or null.
    QQuickWindow* window() const { return window_.data(); }
    void set_window(QQuickWindow* w) { window_ = w; }

    // Every option at once (the glue applies saved options this way).
    VinTemplateValues values() const { return v_; }
    void set_values(const VinTemplateValues& v);

    int type() const { return v_.type; }
    void set_type(int v);
    int format() const { return v_.format; }
    void set_format(int v);
    bool klass() const { return v_.klass; }
    void set_klass(bool v);
    int view() const { return v_.view; }
    void set_view(int v);
    int rows() const { return v_.rows; }
    void set_rows(int v);
    int cols() const { return v_.cols; }
    void set_cols(int v);
    int aspect() const { return v_.aspect; }
    void set_aspect(int v);
    int caption() const { return v_.caption; }
    void set_caption(int v);
    int side() const { return v_.side; }
    void set_side(int v);
    int tb() const { return v_.tb; }
    void set_tb(int v);
    QString color() const { return QString::fromStdString(v_.color); }
    void set_color(const QString& v);
    QString border() const { return QString::fromStdString(v_.border); }
    void set_border(const QString& v);
    QString error_text() const { return error_text_; }
    void set_error_text(const QString& v);

    bool shows_format_row() const { return templates::shows_format_row(v_.type); }
    bool shows_class_teacher_row() const { return templates::shows_class_teacher_row(v_.type); }
    bool vin_view_row_visible() const { return templates::shows_view_row(v_.type, v_.klass); }
    bool shows_error_line() const { return !error_text_.isEmpty(); }

    // The create button: create_template with the twelve options read from this object,
    // hidden rows included. Changes nothing.
    Q_INVOKABLE void create_clicked();

  signals:
    void type_changed();
    void format_changed();
    void klass_changed();
    void view_changed();
    void rows_changed();
    void cols_changed();
    void aspect_changed();
    void caption_changed();
    void side_changed();
    void tb_changed();
    void color_changed();
    void border_changed();
    void error_text_changed();
    void rules_changed();
    void create_template(int format, int aspect, const QString& border, int caption,
                         const QString& color, int cols, bool klass, int rows, int side, int tb,
                         int type, int view);

  private:
    VinTemplateValues v_;
    QString error_text_;
    QPointer<QQuickWindow> window_;
};

}  // namespace kev::desktop::templates
