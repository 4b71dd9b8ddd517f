// The album template dialog's interface as a C++ object: its seventeen option properties and
// error_text under their own names (some of which clash with members of Qt's window and item
// types), the rules the window shows (height, which parts exist, spin box bounds), and the
// create_template callback. The QML window reads and writes this object as `form`.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>
#include <QPointer>
#include <QQuickWindow>
#include <QString>

#include "desktop/templates/album_template_values.h"

namespace kev::desktop::templates {

// Keeps the options in one struct and computes the rule properties on every read, so no derived
// value is stored that could go stale. What can be missed is the notification: a setter whose
// field feeds a rule must emit rules_changed, or QML keeps showing the old result. The present
// inputs are type, loc, pages, pages_n, teacher_n and error_text. QML cannot create the object; it
// is made in C++.
class AlbumTemplateDialog : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(AlbumTemplateForm)
    QML_UNCREATABLE("made by the dialog's glue")
    Q_PROPERTY(int type READ type WRITE set_type NOTIFY type_changed)
    Q_PROPERTY(QString color READ color WRITE set_color NOTIFY color_changed)
    Q_PROPERTY(QString border READ border WRITE set_border NOTIFY border_changed)
    Q_PROPERTY(int loc READ loc WRITE set_loc NOTIFY loc_changed)
    Q_PROPERTY(int pages READ pages WRITE set_pages NOTIFY pages_changed)
    Q_PROPERTY(int common READ common WRITE set_common NOTIFY common_changed)
    Q_PROPERTY(int vin READ vin WRITE set_vin NOTIFY vin_changed)
    Q_PROPERTY(int teacher READ teacher WRITE set_teacher NOTIFY teacher_changed)
    Q_PROPERTY(int cover READ cover WRITE set_cover NOTIFY cover_changed)
    Q_PROPERTY(int children READ children WRITE set_children NOTIFY children_changed)
    Q_PROPERTY(int cover_n READ cover_n WRITE set_cover_n NOTIFY cover_n_changed)
    Q_PROPERTY(int pages_n READ pages_n WRITE set_pages_n NOTIFY pages_n_changed)
    Q_PROPERTY(int common_n READ common_n WRITE set_common_n NOTIFY common_n_changed)
    Q_PROPERTY(int teacher_n READ teacher_n WRITE set_teacher_n NOTIFY teacher_n_changed)
    Q_PROPERTY(bool left_only READ left_only WRITE set_left_only NOTIFY left_only_changed)
    Q_PROPERTY(bool papka_cover READ papka_cover WRITE set_papka_cover NOTIFY papka_cover_changed)
    Q_PROPERTY(
        bool papka_spread READ papka_spread WRITE set_papka_spread NOTIFY papka_spread_changed)
    Q_PROPERTY(QString error_text READ error_text WRITE set_error_text NOTIFY error_text_changed)

    // Rules, re-evaluated whenever one of their inputs changes.
    Q_PROPERTY(int window_height READ window_height NOTIFY rules_changed)
    Q_PROPERTY(bool shows_folder READ shows_folder NOTIFY rules_changed)
    Q_PROPERTY(bool shows_standard READ shows_standard NOTIFY rules_changed)
    Q_PROPERTY(bool shows_normal READ shows_normal NOTIFY rules_changed)
    Q_PROPERTY(bool shows_cover_row READ shows_cover_row NOTIFY rules_changed)
    Q_PROPERTY(bool shows_left_only_row READ shows_left_only_row NOTIFY rules_changed)
    Q_PROPERTY(bool shows_error_line READ shows_error_line NOTIFY rules_changed)
    Q_PROPERTY(int standard_common_max READ standard_common_max NOTIFY rules_changed)
    Q_PROPERTY(int normal_common_max READ normal_common_max NOTIFY rules_changed)

  public:
    explicit AlbumTemplateDialog(QObject* parent = nullptr) : QObject(parent) {}

    // The window this object serves (set once the window exists), or null.
    QQuickWindow* window() const { return window_.data(); }
    // Only remembers the window: no ownership is taken and no signal is emitted, so QML bindings
    // do not learn of the change.
    void set_window(QQuickWindow* w) { window_ = w; }

    // Every option at once (the glue applies saved options this way, field by field).
    AlbumTemplateValues values() const { return v_; }
    // Replaces the options and leaves error_text alone. Slots run between the fields, so they can
    // see a mix of old and new values; values() is complete only after the call returns.
    void set_values(const AlbumTemplateValues& v);

    int type() const { return v_.type; }
    void set_type(int v);
    // Converted from UTF-8 on each read, so the caller gets its own string and cannot change the
    // option through it.
    QString color() const { return QString::fromStdString(v_.color); }
    void set_color(const QString& v);
    QString border() const { return QString::fromStdString(v_.border); }
    void set_border(const QString& v);
    int loc() const { return v_.loc; }
    void set_loc(int v);
    int pages() const { return v_.pages; }
    void set_pages(int v);
    int common() const { return v_.common; }
    void set_common(int v);
    int vin() const { return v_.vin; }
    void set_vin(int v);
    int teacher() const { return v_.teacher; }
    void set_teacher(int v);
    int cover() const { return v_.cover; }
    void set_cover(int v);
    int children() const { return v_.children; }
    void set_children(int v);
    int cover_n() const { return v_.cover_n; }
    void set_cover_n(int v);
    int pages_n() const { return v_.pages_n; }
    void set_pages_n(int v);
    int common_n() const { return v_.common_n; }
    void set_common_n(int v);
    int teacher_n() const { return v_.teacher_n; }
    void set_teacher_n(int v);
    bool left_only() const { return v_.left_only; }
    void set_left_only(bool v);
    bool papka_cover() const { return v_.papka_cover; }
    void set_papka_cover(bool v);
    bool papka_spread() const { return v_.papka_spread; }
    void set_papka_spread(bool v);
    QString error_text() const { return error_text_; }
    void set_error_text(const QString& v);

    // Reads three options, so the setters of type, loc and teacher_n must all emit rules_changed.
    // A new argument here needs the same in its setter.
    int window_height() const { return album_template_height(v_.type, v_.loc, v_.teacher_n); }
    bool shows_folder() const { return shows_folder_section(v_.type); }
    bool shows_standard() const { return shows_standard_section(v_.type); }
    bool shows_normal() const { return shows_normal_section(v_.type); }
    // True for loc 1 alone. Hiding a row clears no option, so create_clicked still sends the
    // values behind hidden parts.
    bool shows_cover_row() const { return v_.loc == 1; }
    bool shows_left_only_row() const { return v_.teacher_n == 1; }
    // There is no separate flag: setting an empty error_text is what hides the line.
    bool shows_error_line() const { return !error_text_.isEmpty(); }
    // The two sections have separate page counts: pages bounds common here, and pages_n bounds
    // common_n in the next rule. The bound is only reported to the window; the setters store the
    // number they are given.
    int standard_common_max() const { return common_photo_max(v_.pages); }
    int normal_common_max() const { return common_photo_max(v_.pages_n); }

    // The footer button: create_template with the seventeen options read from this object,
    // whichever section is shown. Changes nothing.
    Q_INVOKABLE void create_clicked();

  signals:
    void type_changed();
    void color_changed();
    void border_changed();
    void loc_changed();
    void pages_changed();
    void common_changed();
    void vin_changed();
    void teacher_changed();
    void cover_changed();
    void children_changed();
    void cover_n_changed();
    void pages_n_changed();
    void common_n_changed();
    void teacher_n_changed();
    void left_only_changed();
    void papka_cover_changed();
    void papka_spread_changed();
    void error_text_changed();
    // One signal serves all nine rule properties and does not say which of them changed, so QML
    // reads again each one it is bound to. After set_pages_n, for example, only normal_common_max
    // can differ, and the other eight give the same result as before.
    void rules_changed();
    // Receivers match these by position, and many neighbours are plain ints, so a swapped pair
    // still compiles. The emit in create_clicked, the connected lambda and album_template_request
    // must keep this same order.
    void create_template(int type, const QString& border, int children, const QString& color,
                         int common, int common_n, int cover, int cover_n, bool left_only, int loc,
                         int pages, int pages_n, bool papka_cover, bool papka_spread, int teacher,
                         int teacher_n, int vin);

  private:
    // The only store of the options. Its initial values are what the form shows when no saved
    // options are applied.
    AlbumTemplateValues v_;
    // Kept outside v_, so the message is neither saved with the options nor sent with
    // create_template.
    QString error_text_;
    // Becomes null by itself when the window is destroyed, so window() then returns null and not a
    // dangling pointer.
    QPointer<QQuickWindow> window_;
};

}  // namespace kev::desktop::templates
