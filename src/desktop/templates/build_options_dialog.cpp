/*
 * Holds the state behind the QML form. Each setter stores and signals only a real change, so a
 * binding that writes back the value it was just given stops there instead of looping. Filling the
 * form goes through the same setters, which keeps the window in step, and the action button passes
 * the state out through the build signal.
 */
#include "desktop/templates/build_options_dialog.h"

namespace kev::desktop::templates {

void BuildOptionsDialog::set_ai_face(bool v) {
    if (v_.ai_face == v)
        return;
    v_.ai_face = v;
    emit ai_face_changed();
}
void BuildOptionsDialog::set_portrait_books(bool v) {
    if (v_.portrait_books == v)
        return;
    v_.portrait_books = v;
    emit portrait_books_changed();
}
void BuildOptionsDialog::set_mult(const QString& v) {
    std::string s = v.toStdString();
    if (v_.mult == s)
        return;
    v_.mult = std::move(s);
    emit mult_changed();
}
void BuildOptionsDialog::set_mask(const QString& v) {
    std::string s = v.toStdString();
    if (v_.mask == s)
        return;
    v_.mask = std::move(s);
    emit mask_changed();
}
void BuildOptionsDialog::set_action_text(const QString& v) {
    if (action_text_ == v)
        return;
    action_text_ = v;
    emit texts_changed();
}
void BuildOptionsDialog::set_title_text(const QString& v) {
    if (title_text_ == v)
        return;
    title_text_ = v;
    emit texts_changed();
}
// The hint shares its signal with the other texts; shows_hint_line is computed from it and is
// notified by that same signal.
void BuildOptionsDialog::set_hint_text(const QString& v) {
    if (hint_text_ == v)
        return;
    hint_text_ = v;
    emit texts_changed();
}

void BuildOptionsDialog::set_values(const BuildOptionsValues& v) {
    set_ai_face(v.ai_face);
    set_portrait_books(v.portrait_books);
    set_mult(QString::fromStdString(v.mult));
    set_mask(QString::fromStdString(v.mask));
}

// The arguments are made from a copy before any slot runs, and the object is not touched after the
// emit, because the connected handler closes this window.
void BuildOptionsDialog::build_clicked() {
    const BuildOptionsValues v = v_;
    emit build(v.ai_face ? 1 : 0, QString::fromStdString(v.mult), v.portrait_books ? 1 : 0,
               QString::fromStdString(v.mask));
}

}  // namespace kev::desktop::templates
