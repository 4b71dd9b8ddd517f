/*
 * Reads the document and font of a QML text edit through its properties and merges one fixed line
 * height into all blocks. It formats the text present now, so it must run again after the text is
 * replaced.
 */
#include "desktop/shell/log_line_height.h"

#include <cmath>

#include <QFont>
#include <QFontMetricsF>
#include <QQuickItem>
#include <QQuickTextDocument>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextDocument>

namespace kev::desktop::shell {

void keep_line_height(QQuickItem* text_edit) {
    if (text_edit == nullptr) {
        return;
    }
    auto* handle = text_edit->property("textDocument").value<QQuickTextDocument*>();
    QTextDocument* document = handle != nullptr ? handle->textDocument() : nullptr;
    if (document == nullptr) {
        return;
    }
    const QFontMetricsF metrics(text_edit->property("font").value<QFont>());
    QTextBlockFormat format;
    // Rounded up to whole pixels: a spacing of 16.3 gives 17.
    format.setLineHeight(std::ceil(metrics.lineSpacing()), QTextBlockFormat::FixedHeight);
    QTextCursor all(document);
    all.select(QTextCursor::Document);
    all.mergeBlockFormat(format);
}

}  // namespace kev::desktop::shell
