/*
 * Stores the options of the album template form and notifies QML when they change. Each setter
 * returns early on an equal value, so a two-way binding settles instead of looping, and stores
 * before it emits, so a slot that reads back sees the new value. Setters whose field feeds a
 * derived property emit rules_changed as well. Loading a whole set goes through the same setters,
 * and the footer button sends the whole set out in one signal.
 */
#include "desktop/templates/album_template_dialog.h"

namespace kev::desktop::templates {

void AlbumTemplateDialog::set_type(int v) {
    if (v_.type == v)
        return;
    v_.type = v;
    emit type_changed();
    // The type decides which sections are shown and is one input of the window height, so the
    // rules are announced too.
    emit rules_changed();
}
void AlbumTemplateDialog::set_color(const QString& v) {
    // The options keep text as UTF-8 std::string, so the comparison is made after conversion, in
    // the stored form.
    std::string s = v.toStdString();
    if (v_.color == s)
        return;
    v_.color = std::move(s);
    emit color_changed();
}
void AlbumTemplateDialog::set_border(const QString& v) {
    std::string s = v.toStdString();
    if (v_.border == s)
        return;
    v_.border = std::move(s);
    emit border_changed();
}
void AlbumTemplateDialog::set_loc(int v) {
    if (v_.loc == v)
        return;
    v_.loc = v;
    emit loc_changed();
    emit rules_changed();
}
void AlbumTemplateDialog::set_pages(int v) {
    if (v_.pages == v)
        return;
    v_.pages = v;
    emit pages_changed();
    // pages gives the upper bound for common in the standard section. Only the bound is announced
    // here; the stored common is not touched.
    emit rules_changed();
}
void AlbumTemplateDialog::set_common(int v) {
    if (v_.common == v)
        return;
    v_.common = v;
    emit common_changed();
}
void AlbumTemplateDialog::set_vin(int v) {
    if (v_.vin == v)
        return;
    v_.vin = v;
    emit vin_changed();
}
void AlbumTemplateDialog::set_teacher(int v) {
    if (v_.teacher == v)
        return;
    v_.teacher = v;
    emit teacher_changed();
}
void AlbumTemplateDialog::set_cover(int v) {
    if (v_.cover == v)
        return;
    v_.cover = v;
    emit cover_changed();
}
void AlbumTemplateDialog::set_children(int v) {
    if (v_.children == v)
        return;
    v_.children = v;
    emit children_changed();
}
void AlbumTemplateDialog::set_cover_n(int v) {
    if (v_.cover_n == v)
        return;
    v_.cover_n = v;
    emit cover_n_changed();
}
void AlbumTemplateDialog::set_pages_n(int v) {
    if (v_.pages_n == v)
        return;
    v_.pages_n = v;
    emit pages_n_changed();
    emit rules_changed();
}
void AlbumTemplateDialog::set_common_n(int v) {
    if (v_.common_n == v)
        return;
    v_.common_n = v;
    emit common_n_changed();
}
void AlbumTemplateDialog::set_teacher_n(int v) {
    if (v_.teacher_n == v)
        return;
    v_.teacher_n = v;
    emit teacher_n_changed();
    // teacher_n feeds both the window height and the left-only row: going from 1 to 2 makes
    // shows_left_only_row false.
    emit rules_changed();
}
void AlbumTemplateDialog::set_left_only(bool v) {
    if (v_.left_only == v)
        return;
    v_.left_only = v;
    emit left_only_changed();
}
void AlbumTemplateDialog::set_papka_cover(bool v) {
    if (v_.papka_cover == v)
        return;
    v_.papka_cover = v;
    emit papka_cover_changed();
}
void AlbumTemplateDialog::set_papka_spread(bool v) {
    if (v_.papka_spread == v)
        return;
    v_.papka_spread = v;
    emit papka_spread_changed();
}
void AlbumTemplateDialog::set_error_text(const QString& v) {
    if (error_text_ == v)
        return;
    error_text_ = v;
    emit error_text_changed();
    // The visibility of the error line is derived from this text, so a change from empty to filled
    // must reach the rule bindings as well.
    emit rules_changed();
}

void AlbumTemplateDialog::set_values(const AlbumTemplateValues& v) {
    // The saved options' order: the type first, so that the section the others feed exists.
    set_type(v.type);
    // pages goes in before common, and pages_n before common_n, because each gives the upper bound
    // for its partner. In the reverse order a saved value could meet the bound of the old page
    // count.
    set_pages(v.pages);
    set_loc(v.loc);
    set_cover(v.cover);
    set_common(v.common);
    set_vin(v.vin);
    set_teacher(v.teacher);
    set_pages_n(v.pages_n);
    set_children(v.children);
    set_cover_n(v.cover_n);
    set_common_n(v.common_n);
    set_teacher_n(v.teacher_n);
    set_left_only(v.left_only);
    set_papka_cover(v.papka_cover);
    set_papka_spread(v.papka_spread);
    set_color(QString::fromStdString(v.color));
    set_border(QString::fromStdString(v.border));
}

void AlbumTemplateDialog::create_clicked() {
    const AlbumTemplateValues v = v_;
    // The arguments go by position: type first, then the other names in alphabetical order. They
    // are copies, so a slot that changes the form does not alter what the other slots receive.
    emit create_template(v.type, QString::fromStdString(v.border), v.children,
                         QString::fromStdString(v.color), v.common, v.common_n, v.cover, v.cover_n,
                         v.left_only, v.loc, v.pages, v.pages_n, v.papka_cover, v.papka_spread,
                         v.teacher, v.teacher_n, v.vin);
}

}  // namespace kev::desktop::templates
