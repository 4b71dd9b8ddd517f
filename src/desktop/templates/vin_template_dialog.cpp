/*
 * Stores what the window writes and tells it what changed. A setter compares the new value with
 * the stored one and signals after a real change, so a binding that writes the same value back
 * ends there. Values that feed a row rule are followed by rules_changed, after their own signal,
 * so the window re-reads the derived properties. Loading a whole record uses the same setters, and
 * the create button sends the stored record out as one signal.
 */
#include "desktop/templates/vin_template_dialog.h"

namespace kev::desktop::templates {

namespace {

// Stores v into field and tells whether it changed.
template <typename T>
bool assign(T& field, T v) {
    if (field == v) {
        return false;
    }
    field = std::move(v);
    return true;
}

}  // namespace

void VinTemplateDialog::set_type(int v) {
    if (assign(v_.type, v)) {
        emit type_changed();
        // The format, class teacher and view rows are worked out from type; without this signal
        // the window would keep the rows of the previous kind.
        emit rules_changed();
    }
}
void VinTemplateDialog::set_format(int v) {
    if (assign(v_.format, v))
        emit format_changed();
}
void VinTemplateDialog::set_klass(bool v) {
    if (assign(v_.klass, v)) {
        emit klass_changed();
        // The view row alone reads klass: with type 1, true hides it, while with type 0 it stays.
        emit rules_changed();
    }
}
void VinTemplateDialog::set_view(int v) {
    if (assign(v_.view, v))
        emit view_changed();
}
void VinTemplateDialog::set_rows(int v) {
    if (assign(v_.rows, v))
        emit rows_changed();
}
void VinTemplateDialog::set_cols(int v) {
    if (assign(v_.cols, v))
        emit cols_changed();
}
void VinTemplateDialog::set_aspect(int v) {
    if (assign(v_.aspect, v))
        emit aspect_changed();
}
void VinTemplateDialog::set_caption(int v) {
    if (assign(v_.caption, v))
        emit caption_changed();
}
void VinTemplateDialog::set_side(int v) {
    if (assign(v_.side, v))
        emit side_changed();
}
void VinTemplateDialog::set_tb(int v) {
    if (assign(v_.tb, v))
        emit tb_changed();
}
void VinTemplateDialog::set_color(const QString& v) {
    if (assign(v_.color, v.toStdString()))
        emit color_changed();
}
void VinTemplateDialog::set_border(const QString& v) {
    if (assign(v_.border, v.toStdString()))
        emit border_changed();
}
void VinTemplateDialog::set_error_text(const QString& v) {
    if (assign(error_text_, v)) {
        emit error_text_changed();
        // shows_error_line follows from the text being non-empty, so setting an empty text hides
        // the line again.
        emit rules_changed();
    }
}

void VinTemplateDialog::set_values(const VinTemplateValues& v) {
    // The kind first, so that the rows the others feed exist.
    set_type(v.type);
    set_format(v.format);
    set_klass(v.klass);
    set_view(v.view);
    set_rows(v.rows);
    set_cols(v.cols);
    set_aspect(v.aspect);
    set_caption(v.caption);
    set_side(v.side);
    set_tb(v.tb);
    set_color(QString::fromStdString(v.color));
    set_border(QString::fromStdString(v.border));
}

void VinTemplateDialog::create_clicked() {
    const VinTemplateValues v = v_;
    // The order is the signal's, not the record's. Neighbouring integers such as rows, side, tb
    // and type would swap without a compiler error.
    emit create_template(v.format, v.aspect, QString::fromStdString(v.border), v.caption,
                         QString::fromStdString(v.color), v.cols, v.klass, v.rows, v.side, v.tb,
                         v.type, v.view);
}

}  // namespace kev::desktop::templates
